/*
 * Compresses a bottom-up BGR picture to JPEG and, on request, puts the result in a file's place.
 * save gets its bytes from encode, which checks the picture and passes it to encodeInto, where the
 * compression is done. A libjpeg error leaves the library by longjmp, becomes a false return in
 * encodeInto and ends up as text in the caller's `error`.
 */
#include "platform/jpeg/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace platform::jpeg {

namespace {

// `base` has to stay the first member: the library only holds a jpeg_error_mgr pointer, which
// onError casts back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // libjpeg requires that error_exit does not return to it; the jump lands at the setjmp in
    // encodeInto.
    std::longjmp(err->jump, 1);
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool encodeInto(const BottomUpBgrView& p, int quality, unsigned char** out, unsigned long* size,
                char* message) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    err.message[0] = 0;
    // setjmp gives 0 when first called and 1 when onError jumps back, so this branch runs only
    // after a library error.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(p.width);
    cinfo.image_height = static_cast<JDIMENSION>(p.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline. With a height of 100, scanline 0 is taken from
    // memory row 99 and scanline 99 from memory row 0.
    while (cinfo.next_scanline < cinfo.image_height) {
        // The picture's top row is the last row in memory.
        const std::uint8_t* row =
            p.bits +
            static_cast<std::size_t>(p.height - 1 - static_cast<int>(cinfo.next_scanline)) *
                static_cast<std::size_t>(p.bytesPerScanLine);
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode(const BottomUpBgrView& picture, int quality, std::string* error) {
    // The upper limit on the width is tested before width * 3 is computed, so the product fits an
    // int. A shorter row would be read past its end.
    if (picture.width <= 0 || picture.height <= 0 || picture.width > JPEG_MAX_DIMENSION ||
        picture.height > JPEG_MAX_DIMENSION || !picture.bits ||
        picture.bytesPerScanLine < picture.width * 3) {
        setError(error, "not a 24-bit picture");
        return {};
    }
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    // Null makes jpeg_mem_dest allocate the buffer with malloc, hence std::free below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    bool ok = encodeInto(picture, quality, &out, &size, message);
    std::vector<std::uint8_t> bytes;
    if (ok && out) bytes.assign(out, out + size);
    std::free(out);
    if (!ok) setError(error, message);
    return bytes;
}

SaveResult save(const BottomUpBgrView& picture, const std::filesystem::path& file, int quality,
                std::string* error) {
    std::vector<std::uint8_t> bytes = encode(picture, quality, error);
    if (bytes.empty()) return SaveResult::WriteFailed;

    // Read before the rename, after which the old file's mode and times can no longer be had by
    // this name.
    struct stat old {};
    bool existed = ::stat(file.c_str(), &old) == 0;

    std::string pattern =
        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    // mkstemp replaces the X's in place, so `pattern` then holds the real name.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        setError(error, std::strerror(errno));
        return SaveResult::WriteFailed;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than asked for, so the loop goes on from `done`.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The data is forced to disk before the rename, so a crash cannot leave the name on a file
    // whose contents never arrived.
    bool written = done == bytes.size() && ::fsync(fd) == 0;
    if (written) {
        // A new file gets the permissions any new file of this user gets, not mkstemp's 0600.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, existed ? (old.st_mode & 07777) : (0666 & ~mask));
    }
    // close can still report a failed write, so it counts before the old file is replaced.
    if (::close(fd) != 0) written = false;
    if (!written) {
        setError(error, std::strerror(errno));
        ::unlink(pattern.c_str());
        return SaveResult::WriteFailed;
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        setError(error, std::strerror(errno));
        ::unlink(pattern.c_str());
        return SaveResult::CannotReplace;
    }
    if (existed) {
        struct timespec times[2] = {old.st_atim, old.st_mtim};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    return SaveResult::Written;
}

}  // namespace platform::jpeg
