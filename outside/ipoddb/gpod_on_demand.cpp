// libgpod loaded the first time a program calls it. Linked into a program beside the iPod
// database code, with the linker told to keep only the libraries a program needs, this stands
// in for libgpod itself: each libgpod function that code calls is defined here and hands the
// call on to the library, loaded then. A start that reads the database from its own bytes
// never calls it, and never pays for loading libgpod and the dozen libraries it brings.
#include <dlfcn.h>
#include <gpod/itdb.h>

#include <stdexcept>
#include <string>

namespace {

void* library() {
    // Loaded once for every thread; dlopen keeps it for the rest of the program.
    static void* const handle = ::dlopen(MLW_LIBGPOD_SONAME, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function>
Function* inLibrary(const char* name) {
    void* handle = library();
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("cannot load libgpod (" MLW_LIBGPOD_SONAME "): ") +
                                 (why ? why : "unknown error"));
    }
    void* found = ::dlsym(handle, name);
    if (!found) throw std::runtime_error(std::string("libgpod has no ") + name);
    return reinterpret_cast<Function*>(found);
}

}  // namespace

// The function of libgpod's of this name, found at the first call (a failed look is tried
// again at the next).
#define MLW_IN_LIBGPOD(name) static auto* const real = inLibrary<decltype(::name)>(#name)

extern "C" {

void itdb_device_free(Itdb_Device* device) {
    MLW_IN_LIBGPOD(itdb_device_free);
    real(device);
}
const Itdb_IpodInfo* itdb_device_get_ipod_info(const Itdb_Device* device) {
    MLW_IN_LIBGPOD(itdb_device_get_ipod_info);
    return real(device);
}
gchar* itdb_device_get_sysinfo(const Itdb_Device* device, const gchar* field) {
    MLW_IN_LIBGPOD(itdb_device_get_sysinfo);
    return real(device, field);
}
Itdb_Device* itdb_device_new(void) {
    MLW_IN_LIBGPOD(itdb_device_new);
    return real();
}
gboolean itdb_device_read_sysinfo(Itdb_Device* device) {
    MLW_IN_LIBGPOD(itdb_device_read_sysinfo);
    return real(device);
}
void itdb_device_set_mountpoint(Itdb_Device* device, const gchar* mp) {
    MLW_IN_LIBGPOD(itdb_device_set_mountpoint);
    real(device, mp);
}
void itdb_device_set_sysinfo(Itdb_Device* device, const gchar* field, const gchar* value) {
    MLW_IN_LIBGPOD(itdb_device_set_sysinfo);
    real(device, field, value);
}
gboolean itdb_device_write_sysinfo(Itdb_Device* device, GError** error) {
    MLW_IN_LIBGPOD(itdb_device_write_sysinfo);
    return real(device, error);
}
void itdb_free(Itdb_iTunesDB* itdb) {
    MLW_IN_LIBGPOD(itdb_free);
    real(itdb);
}
gchar* itdb_get_control_dir(const gchar* mountpoint) {
    MLW_IN_LIBGPOD(itdb_get_control_dir);
    return real(mountpoint);
}
gchar* itdb_get_device_dir(const gchar* mountpoint) {
    MLW_IN_LIBGPOD(itdb_get_device_dir);
    return real(mountpoint);
}
gchar* itdb_get_itunes_dir(const gchar* mountpoint) {
    MLW_IN_LIBGPOD(itdb_get_itunes_dir);
    return real(mountpoint);
}
gchar* itdb_get_itunesdb_path(const gchar* mountpoint) {
    MLW_IN_LIBGPOD(itdb_get_itunesdb_path);
    return real(mountpoint);
}
const gchar* itdb_get_mountpoint(Itdb_iTunesDB* itdb) {
    MLW_IN_LIBGPOD(itdb_get_mountpoint);
    return real(itdb);
}
Itdb_iTunesDB* itdb_new(void) {
    MLW_IN_LIBGPOD(itdb_new);
    return real();
}
Itdb_iTunesDB* itdb_parse(const gchar* mp, GError** error) {
    MLW_IN_LIBGPOD(itdb_parse);
    return real(mp, error);
}
void itdb_playlist_add(Itdb_iTunesDB* itdb, Itdb_Playlist* pl, gint32 pos) {
    MLW_IN_LIBGPOD(itdb_playlist_add);
    real(itdb, pl, pos);
}
gboolean itdb_playlist_is_mpl(Itdb_Playlist* pl) {
    MLW_IN_LIBGPOD(itdb_playlist_is_mpl);
    return real(pl);
}
Itdb_Playlist* itdb_playlist_mpl(Itdb_iTunesDB* itdb) {
    MLW_IN_LIBGPOD(itdb_playlist_mpl);
    return real(itdb);
}
Itdb_Playlist* itdb_playlist_podcasts(Itdb_iTunesDB* itdb) {
    MLW_IN_LIBGPOD(itdb_playlist_podcasts);
    return real(itdb);
}
Itdb_Playlist* itdb_playlist_new(const gchar* title, gboolean spl) {
    MLW_IN_LIBGPOD(itdb_playlist_new);
    return real(title, spl);
}
void itdb_playlist_remove(Itdb_Playlist* pl) {
    MLW_IN_LIBGPOD(itdb_playlist_remove);
    real(pl);
}
void itdb_playlist_set_mpl(Itdb_Playlist* pl) {
    MLW_IN_LIBGPOD(itdb_playlist_set_mpl);
    real(pl);
}
gboolean itdb_rename_files(const gchar* mp, GError** error) {
    MLW_IN_LIBGPOD(itdb_rename_files);
    return real(mp, error);
}
void itdb_set_mountpoint(Itdb_iTunesDB* itdb, const gchar* mp) {
    MLW_IN_LIBGPOD(itdb_set_mountpoint);
    real(itdb, mp);
}
void itdb_spl_update_live(Itdb_iTunesDB* itdb) {
    MLW_IN_LIBGPOD(itdb_spl_update_live);
    real(itdb);
}
Itdb_SPLRule* itdb_splr_add_new(Itdb_Playlist* pl, gint pos) {
    MLW_IN_LIBGPOD(itdb_splr_add_new);
    return real(pl, pos);
}
ItdbSPLActionType itdb_splr_get_action_type(const Itdb_SPLRule* splr) {
    MLW_IN_LIBGPOD(itdb_splr_get_action_type);
    return real(splr);
}
ItdbSPLFieldType itdb_splr_get_field_type(const Itdb_SPLRule* splr) {
    MLW_IN_LIBGPOD(itdb_splr_get_field_type);
    return real(splr);
}
void itdb_splr_remove(Itdb_Playlist* pl, Itdb_SPLRule* splr) {
    MLW_IN_LIBGPOD(itdb_splr_remove);
    real(pl, splr);
}
void itdb_splr_validate(Itdb_SPLRule* splr) {
    MLW_IN_LIBGPOD(itdb_splr_validate);
    real(splr);
}
void itdb_track_free(Itdb_Track* track) {
    MLW_IN_LIBGPOD(itdb_track_free);
    real(track);
}
Itdb_Track* itdb_track_new(void) {
    MLW_IN_LIBGPOD(itdb_track_new);
    return real();
}
gboolean itdb_write(Itdb_iTunesDB* itdb, GError** error) {
    MLW_IN_LIBGPOD(itdb_write);
    return real(itdb, error);
}
gboolean itdb_write_file(Itdb_iTunesDB* itdb, const gchar* filename, GError** error) {
    MLW_IN_LIBGPOD(itdb_write_file);
    return real(itdb, filename, error);
}

}  // extern "C"
