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

// Reads the library copy (finding the library first when none is known). Nothing, with
// `error` the message to show ("iTunes XML file not found." or why the file is refused),
// when there is no usable library. `progress` runs between tracks.
std::optional<std::vector<importing::ImportListRow>> ScaniTunesRows(
    QString* error, const std::function<void(long tracksSeen)>& progress = {});

}  // namespace modFindiTunesXML
