#pragma once
// The iTunes library's songs as import-list rows: every track whose file exists on this
// computer, its missing values completed from the file's own tags. The rows are handed
// to the import panel, which owns the list; nothing here touches it.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "main/importing/import_list.h"

namespace modFindiTunesXML {

// The genre of an import row: a number (with or without brackets) becomes its ID3 name
// (0 to 125), a larger or negative number "Other"; a name stays as it is.
QString ImportGenre(const QString& genre);

using ImportRows = std::vector<importing::ImportListRow>;
// The reading of a library found: safe to run on any thread. Nothing, with `error` why the
// file is refused, when it cannot be read.
using ITunesRowsRead = std::function<std::optional<ImportRows>(QString* error)>;

// Finds the library copy (finding the library first when none is known), reading the
// program's settings: on the window's thread. Gives the reading of its songs, or nothing, with
// `error` the message to show ("iTunes XML file not found."), when there is no library.
std::optional<ITunesRowsRead> LocateiTunesRows(QString* error);

}  // namespace modFindiTunesXML
