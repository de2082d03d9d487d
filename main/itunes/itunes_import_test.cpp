// The import rows' genre rule: a number becomes its ID3 name, a name stays as it is.
#include "main/itunes/itunes_import.h"

#include <gtest/gtest.h>

using modFindiTunesXML::ImportGenre;

TEST(ITunesText, ImportGenresMapNumbersOnly) {
    const std::pair<const char*, const char*> cases[] = {{"13", "Pop"},
                                                         {"(13)", "Pop"},
                                                         {"200", "Other"},
                                                         {"(-1)", "Other"},
                                                         {"Rock (Live)", "Rock (Live)"},
                                                         {"Jazz", "Jazz"},
                                                         {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ImportGenre(in), out) << in;
}
