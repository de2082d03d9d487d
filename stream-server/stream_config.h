#pragma once
// The station settings from config.xml, read by a tiny tag scanner rather than an XML
// parser: the main program writes the values verbatim (no escaping), so the file is not
// always well-formed XML.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "stream-server/stream_playlist.h"

namespace brindle {

class Console;

class TagReader {
public:
    virtual ~TagReader() = default;

    // True when the file could be read, whatever it holds (errno tells why not). Lines end
    // in LF whether the file has CR LF or LF ends.
    bool parse(const std::filesystem::path& file);
    // Feeds characters; tags and texts may span calls.
    void scan(std::string_view chars);

protected:
    virtual void onStartDocument() {}
    virtual void onEndDocument() {}
    virtual void onStartTag(const std::string& tag) {}
    virtual void onEndTag(const std::string& name) {}
    virtual void onText(const std::string& text) {}

private:
    void dispatchTag(const std::string& tag);

    std::string tag_;
    std::string text_;
    int state_ = 0;  // 0 before the first '<', 1 inside a tag, 2 collecting text
};

class StreamConfig : public TagReader {
public:
    // The maker's address, used by the defaults that a hand-made config.xml may leave out.
    static constexpr const char* kMakerUrl = "https://mellowin.example.org/";

    // Reads config.xml from configDir (the current folder when it has two characters or
    // fewer), then music.txt from musicDir. True only when both load.
    bool load(const std::string& configDir, const std::string& musicDir, Console& console);

    int port() const { return port_; }
    int randomize() const { return randomize_; }
    int metaint() const { return metaint_; }
    const std::string& server() const { return server_; }
    const std::string& icyName() const { return icyName_; }
    const std::string& icyNotice1() const { return icyNotice1_; }
    const std::string& icyNotice2() const { return icyNotice2_; }
    const std::string& icyGenre() const { return icyGenre_; }
    const std::string& icyUrl() const { return icyUrl_; }
    const std::string& icyBr() const { return icyBr_; }
    const std::string& icyPub() const { return icyPub_; }
    const std::string& icyMetaintText() const { return icyMetaintText_; }
    const std::string& mp3filespath() const { return mp3filespath_; }

    const StreamPlaylist& playlist() const { return playlist_; }
    // For tests that build a station without files.
    StreamPlaylist& playlist() { return playlist_; }

protected:
    void onEndTag(const std::string& name) override;
    void onText(const std::string& text) override;

private:
    StreamPlaylist playlist_;
    int port_ = 7777;
    int randomize_ = 0;
    int metaint_ = 0;
    std::string server_ = "Mellowin Stream 1.5";
    std::string icyName_ = std::string("Mellowin Streaming server - ") + kMakerUrl + " ";
    std::string icyNotice1_;
    std::string icyNotice2_;
    std::string icyGenre_ = "Other";
    std::string icyUrl_ = kMakerUrl;
    std::string icyBr_ = "128";
    std::string icyPub_ = "0";
    std::string icyMetaintText_ = "0";
    std::string mp3filespath_ = "C:\\";
    std::string pendingName_;
    bool hasPendingName_ = false;
};

// The C library's text-to-integer conversion (leading white space, a sign, digits; 0 when
// there are none), kept within 32 bits.
int textToInt(std::string_view text);

// A value as the main program writes it, markup escaped: "&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;" and numeric references become their characters; an "&" that starts none of them
// (a file written by hand or by an older program) stays as it is.
std::string decodeMarkup(std::string_view text);

}  // namespace brindle
