// What libgpod reads of an iPod's database: every song with the fields a user sets, as one
// JSON array on the standard output. The stories judge what reached the iPod by this peer
// as well as by gnupod's reader, so a value the suite writes wrong and reads back the same
// wrong way still shows.
//
//     mlw_gpod_read MOUNT
#include <gpod/itdb.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>

namespace {

QString text(const gchar* s) {
    return s ? QString::fromUtf8(s) : QString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mlw_gpod_read MOUNT\n");
        return 2;
    }
    GError* error = nullptr;
    Itdb_iTunesDB* db = itdb_parse(argv[1], &error);
    if (!db) {
        std::fprintf(stderr, "libgpod cannot read the database: %s\n",
                     error ? error->message : "no reason given");
        if (error) g_error_free(error);
        return 1;
    }
    QJsonArray songs;
    for (GList* l = db->tracks; l; l = l->next) {
        const auto* t = static_cast<const Itdb_Track*>(l->data);
        songs.append(QJsonObject{
            {"title", text(t->title)},
            {"artist", text(t->artist)},
            {"album", text(t->album)},
            {"genre", text(t->genre)},
            {"filetype", text(t->filetype)},
            {"comment", text(t->comment)},
            {"path", text(t->ipod_path)},
            {"year", t->year},
            {"rating", static_cast<int>(t->rating)},
            {"track_nr", t->track_nr},
            {"tracks", t->tracks},
            {"cd_nr", t->cd_nr},
            {"cds", t->cds},
            {"mediatype", static_cast<int>(t->mediatype)},
            {"bitrate", t->bitrate},
            {"samplerate", static_cast<int>(t->samplerate)},
            {"tracklen", t->tracklen},
            {"size", static_cast<qint64>(t->size)},
            {"playcount", static_cast<int>(t->playcount)},
        });
    }
    itdb_free(db);
    std::fputs(QJsonDocument(songs).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
