/*
 * Writes each kind of job choices as one line that starts with a mark, and reads it back. Every
 * parse hands the fields to a Reader, which first checks the mark and the exact field count, then
 * gives out the fields one by one from a moving position. The reads must therefore follow the
 * order in which compose lists the fields. A line that fails a check yields no choices at all, not
 * a partly filled set.
 */
#include "job-files/job_choices.h"

#include "job-files/job_files.h"

namespace modJobFiles {

namespace {

const QString kBurnMark = QStringLiteral("Mellowin burn job");
const QString kExportMark = QStringLiteral("Mellowin export job");
const QString kSyncMark = QStringLiteral("Mellowin sync job");

// Reader::flag accepts exactly these two spellings, case included, so the two must change
// together.
QString yesNo(bool on) {
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

// Reads the fields after the job's mark; each reader says whether its field was sound.
class Reader {
public:
    // The count leaves out the mark: a burn line has 6 choices and so 7 fields. With the right
    // mark but 5 fields, the message says "4 of 6 fields"; an empty list fails on the mark
    // instead.
    Reader(const QStringList& fields, const QString& mark, int count, QString* error)
        : fields_(fields), error_(error) {
        ok_ = fields.size() == count + 1 && fields.value(0) == mark;
        if (!ok_ && error_) {
            *error_ = fields.value(0) == mark
                          ? QStringLiteral("the job's choices are damaged (%1 of %2 fields)")
                                .arg(fields.size() - 1)
                                .arg(count)
                          : QStringLiteral(
                                "the job file does not say what the job is to do "
                                "(its first line is no \"%1\")")
                                .arg(mark);
        }
    }
    bool ok() const { return ok_; }
    // The position is raised before reading, so the first call returns field 1 and skips the mark
    // at 0.
    QString text() { return fields_.value(++at_); }
    bool flag(const char* name) {
        const QString t = text();
        if (t != QLatin1String("True") && t != QLatin1String("False")) bad(name, t);
        return t == QLatin1String("True");
    }
    // Text that is no integer, an empty field included, returns 0 and clears ok_, so the value
    // counts only while ok() holds.
    int number(const char* name) {
        const QString t = text();
        bool numeric = false;
        const int value = t.toInt(&numeric);
        if (!numeric) bad(name, t);
        return value;
    }

private:
    // Only the first unreadable field sets the message, because ok_ is already false for later
    // ones.
    void bad(const char* name, const QString& t) {
        if (ok_ && error_)
            *error_ =
                QStringLiteral("the job's %1 is not readable (\"%2\")").arg(QLatin1String(name), t);
        ok_ = false;
    }

    // Held by reference, so the list must outlive the Reader.
    const QStringList& fields_;
    QString* error_;
    int at_ = 0;
    bool ok_ = false;
};

}  // namespace

QString BurnChoices::compose() const {
    // The names are cleaned because a separator inside one would split it and shift every field
    // after it.
    return ComposeWorkerJobLine({kBurnMark, yesNo(dataDisc), QString::number(writer),
                                 CleanJobCell(writerName), CleanJobCell(volumeName),
                                 QString::number(speed), yesNo(testWrite)});
}

std::optional<BurnChoices> BurnChoices::parse(const QStringList& fields, QString* error) {
    Reader r(fields, kBurnMark, 6, error);
    if (!r.ok()) return std::nullopt;
    BurnChoices c;
    c.dataDisc = r.flag("disc type");
    c.writer = r.number("writer");
    c.writerName = r.text();
    c.volumeName = r.text();
    c.speed = r.number("speed");
    c.testWrite = r.flag("test setting");
    // Reading goes on after a bad field, so this one check covers all the reads above.
    if (!r.ok()) return std::nullopt;
    return c;
}

QString ExportChoices::compose() const {
    return ComposeWorkerJobLine({kExportMark, CleanJobCell(folder), CleanJobCell(layout),
                                 CleanJobCell(format), QString::number(quality)});
}

std::optional<ExportChoices> ExportChoices::parse(const QStringList& fields, QString* error) {
    Reader r(fields, kExportMark, 4, error);
    if (!r.ok()) return std::nullopt;
    ExportChoices c;
    c.folder = r.text();
    c.layout = r.text();
    c.format = r.text();
    c.quality = r.number("quality");
    if (!r.ok()) return std::nullopt;
    return c;
}

QString SyncChoices::compose() const {
    return ComposeWorkerJobLine({kSyncMark, CleanJobCell(iTunesProgram)});
}

std::optional<SyncChoices> SyncChoices::parse(const QStringList& fields, QString* error) {
    Reader r(fields, kSyncMark, 1, error);
    if (!r.ok()) return std::nullopt;
    SyncChoices c;
    // Plain text cannot fail to read, so no second check follows.
    c.iTunesProgram = r.text();
    return c;
}

}  // namespace modJobFiles
