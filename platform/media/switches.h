#pragma once
// Encoder switch texts in the form of the LAME, FAAC and oggenc command lines, read by our
// own tokenizer into encoder settings and tags. The texts are never handed to a shell or a
// program: only the options listed in switches.cpp have any effect.
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/codec.h"

namespace platform::media {

struct SwitchParse {
    EncodeSettings settings;           // bit rate, quality, tags and cover of the text
    std::vector<std::string> ignored;  // options without meaning here (kept for the log)
    std::string error;                 // empty when the text was understood
    bool ok() const { return error.empty(); }
};

SwitchParse parseLameSwitches(std::string_view text);
SwitchParse parseFaacSwitches(std::string_view text);
SwitchParse parseOggencSwitches(std::string_view text);

// The option/value pairs of a switch text, in order ("" value for a flag). A quoted value
// runs to the quote that ends the text or precedes the next known option, so a double quote
// inside a tag (which the callers do not escape) stays part of the tag.
struct SwitchToken {
    std::string option;
    std::string value;
    bool hasValue = false;
};
std::vector<SwitchToken> tokenizeSwitches(std::string_view text,
                                          const std::vector<std::string_view>& valueOptions,
                                          const std::vector<std::string_view>& flagOptions,
                                          std::string* error);

}  // namespace platform::media
