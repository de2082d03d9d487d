#include "stream-server/stream_config.h"

#include <cstdint>
#include <fstream>

#include "platform/fs/fs.h"
#include "stream-server/console.h"
#include "stream-server/paths.h"

namespace brindle {

int textToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) {
            value = static_cast<std::int64_t>(INT32_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int>(value);
}

bool TagReader::parse(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return false;
    onStartDocument();
    char block[1024];
    while (in) {
        in.read(block, sizeof block);
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        // Text mode: CR LF becomes LF, also when the pair straddles two blocks.
        std::string chars;
        for (std::streamsize k = 0; k < n; ++k) {
            char c = block[k];
            if (pendingCr_) {
                pendingCr_ = false;
                if (c != '\n') chars.push_back('\r');
            }
            if (c == '\r') {
                pendingCr_ = true;
                continue;
            }
            chars.push_back(c);
        }
        scan(chars);
    }
    if (pendingCr_) {
        pendingCr_ = false;
        scan("\r");
    }
    onEndDocument();
    return true;
}

void TagReader::scan(std::string_view chars) {
    for (char c : chars) {
        if (c == '<') state_ = 1;
        if (c != '<' && c != '>') {
            if (state_ == 1)
                tag_.push_back(c);
            else if (state_ == 2)
                text_.push_back(c);
        }
        if (c == '>') {
            state_ = 2;
            std::string tag = std::move(tag_);
            tag_.clear();
            dispatchTag(tag);
            if (!text_.empty()) {
                // The text that stood before the tag this '>' closes, handed over after it.
                std::string text = std::move(text_);
                text_.clear();
                onText(text);
            }
        }
    }
}

void TagReader::dispatchTag(const std::string& tag) {
    if (tag.empty()) return;
    std::size_t slash = tag.find('/');
    if (slash != std::string::npos && tag.size() > 2)
        onEndTag(tag.substr(slash + 1));
    else
        onStartTag(tag);
}

void StreamConfig::onEndTag(const std::string& name) {
    pendingName_ = name;
    hasPendingName_ = true;
}

void StreamConfig::onText(const std::string& text) {
    if (!hasPendingName_) return;
    std::string name = platform::fs::lowerAscii(pendingName_);
    hasPendingName_ = false;
    pendingName_.clear();
    if (name == "server") {
        server_ = text;
    } else if (name == "port") {
        port_ = textToInt(text);
        if (port_ == 0) port_ = 7777;
    } else if (name == "randomize") {
        randomize_ = textToInt(text);
    } else if (name == "mp3filespath") {
        mp3filespath_ = text;
    } else if (name == "icy-name") {
        icyName_ = text;
    } else if (name == "icy-notice1") {
        icyNotice1_ = text;
    } else if (name == "icy-notice2") {
        icyNotice2_ = text;
    } else if (name == "icy-genre") {
        icyGenre_ = text;
    } else if (name == "icy-url") {
        icyUrl_ = text;
    } else if (name == "icy-br") {
        icyBr_ = text;
    } else if (name == "icy-pub") {
        icyPub_ = text;
    } else if (name == "icy-metaint") {
        icyMetaintText_ = text;
        metaint_ = textToInt(text);
    }
}

bool StreamConfig::load(const std::string& configDir, const std::string& musicDir,
                        Console& console) {
    std::string path;
    if (configDir.size() > 2) {
        console.print("DEBUG: Got a configDir...\n");
        path = configDir + "\\config.xml";
    } else {
        path = "config.xml";
    }
    auto native = nativePathOf(path);
    if (!native || !parse(*native)) return false;
    return playlist_.load(randomize_, musicDir, console);
}

}  // namespace brindle
