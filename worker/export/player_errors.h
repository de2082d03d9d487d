#pragma once
// The table of the audio components' error texts: entry n holds the text of error code -n.
#include <QString>
#include <array>

namespace ModMainCode {

extern std::array<QString, 201> gPlayerErrorTexts;
// Fills the table; entries without a text stay empty.
void InitPlayerErrorMessages();
// The text for an error code (negative), empty outside the table.
QString PlayerErrorText(int code);

}  // namespace ModMainCode
