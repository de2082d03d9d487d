"""Steps on the main window that many stories take: finding songs in the grid, editing them
in place, waiting out its messages, closing it."""
from harness import ScenarioFailure, wait_until


def close_main(app):
    """Closes the main window through the window manager and waits for the program to end."""
    return app.close_and_wait(app.find(name="frmMain")["title"])


def song_by_title(songs, title):
    return next((x for x in songs if x.get("title") == title), None)


def edit_in_grid(app, title, *menu, text):
    row = app.row("grdMusic", title)
    app.click(row)
    app.context_menu(row, *menu)
    app.answer(text)


def seconds(label):
    h, m, sec = (int(x) for x in label.split(":"))
    return h * 3600 + m * 60 + sec


def has_row(app, grid, text):
    return any(any(t == text or t.startswith(text + " (") for t in r["texts"]) for r in app.find(name=grid)["rows"])


def settle(app, until, timeout=120, answers=None, wanted=None):
    """Waits until until() holds, answering message boxes on the way, and when wanted is
    given until a message holding that text has been answered too; returns their texts."""
    seen = []

    def step():
        for text in app.messages():
            seen.append(text)
            button = next((b for key, b in (answers or {}).items() if key in text), "OK")
            app.dismiss(button)
        return until() and (wanted is None or any(wanted in t for t in seen))

    try:
        wait_until(step, timeout, step=0.5, message="the work to finish")
    except ScenarioFailure as e:
        # What was answered on the way is most of what tells a slow run from a lost one.
        raise ScenarioFailure(f"{e}; the messages answered meanwhile: {seen or 'none'}") from None
    return seen


def select_all_songs(app, count):
    """Selects every row of the song grid as a user does (a click on a row, then Ctrl+A) and
    waits until the grid shows them all selected."""
    app.click(app.find(name="grdMusic")["rows"][0])
    app.key("ctrl+a")
    wait_until(lambda: sum(1 for r in app.find(name="grdMusic")["rows"] if r["selected"]) == count, 10,
               message=f"all {count} rows of the song grid to show selected")


def delete_rows(app, *titles):
    """Selects rows of the song grid (Ctrl+click) and deletes them with the Delete key,
    saying Yes to the questions."""
    app.click(app.row("grdMusic", titles[0]))
    for title in titles[1:]:
        app.xdo("keydown", "ctrl")
        app.click(app.row("grdMusic", title))
        app.xdo("keyup", "ctrl")
    app.key("Delete")
    return settle(app, lambda: all(not [r for r in app.find(name="grdMusic")["rows"] if t in r["texts"]]
                                   for t in titles), answers={"delete": "Yes"}, timeout=60)


def details_title(app, row):
    """Opens "Edit song tags" on a row; returns the title the details window shows, closed again."""
    app.click(row)
    app.context_menu(row, "Edit song tags")
    title = app.find(name="txtsong", window="Change song details")["text"]
    app.close_window("Change song details")
    app.absent(window="Change song details")
    return title


def click_option_text(s, app, name, **kw):
    """Clicks an option on its text, well right of its round button, as a user does; when that
    does not choose it, says so and clicks the button itself to go on with the story."""
    option = app.steady(name=name, **kw)
    x, y, w, h = option["rect"]
    app.click((x + min(w - 5, 120), y + min(h // 2, 8)))
    try:
        chosen = app.find(name=name, checked=True, timeout=10, **kw).get("checked")
    except ScenarioFailure:
        chosen = False
    s.expect(chosen, f"a click on the text of {name} does not choose it")
    if not chosen:
        app.press(name, **kw)
