#pragma once
// The iPod's folders as the reader looks its songs' files up in them, without regard to case.
#include <QHash>
#include <QString>
#include <QStringTokenizer>
#include <QStringView>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace modDB::detail {

// ------------------------------------------------------------- case-insensitive lookups

// The reader tests every song's file on the iPod; the iPod's file system ignores case.
// Each folder is listed once per read, by whichever thread asks for it first.
class FolderIndex {
    class Listing;

public:
    explicit FolderIndex(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

    // The listings one thread has asked for, found again without the index's lock: the two
    // threads of a read asking for every song would otherwise pass the lock between their
    // cores at each song. Listings never change once made.
    class Seen {
    public:
        const Listing* const* find(QStringView lowerDir) const {
            auto it = listings_.find(QString::fromRawData(lowerDir.data(), lowerDir.size()));
            return it == listings_.end() ? nullptr : &it->second;
        }
        void add(QStringView lowerDir, const Listing* listing) {
            listings_.emplace(lowerDir.toString(), listing);
        }

    private:
        std::unordered_map<QString, const Listing*> listings_;
    };

    // `lowerRel`: the path below the root in lower case, its parts parted by backslashes.
    // `seen`: the listings the asking thread has found before.
    bool exists(QStringView lowerRel, Seen* seen = nullptr) {
        while (lowerRel.endsWith(QLatin1Char('\\'))) lowerRel.chop(1);
        const qsizetype slash = lowerRel.lastIndexOf(QLatin1Char('\\'));
        const QStringView name = lowerRel.sliced(slash + 1);
        if (!root_ || name.isEmpty()) return false;
        const QStringView dir = slash < 0 ? QStringView() : lowerRel.first(slash);
        const Listing* const* known = seen ? seen->find(dir) : nullptr;
        const Listing* listing = known ? *known : listingOf(dir);
        if (seen && !known) seen->add(dir, listing);
        return listing && listing->holdsFile(name);
    }

    // Lists `lowerDir` and every folder right below it, for the songs that ask next.
    void listFoldersBelow(const QString& lowerDir) {
        const Listing* listing = listingOf(lowerDir);
        if (!listing) return;
        for (const QString& name : listing->folderNames())
            listingOf(lowerDir + QLatin1Char('\\') + name);
    }

private:
    struct Entry {
        std::string name;
        bool folder = false;
        bool regularFile = false;
    };
    // A folder's entries by their names in lower case. Every song asks once: the names lie
    // in one text and the table holds their hashes, so that a look-up costs one hash and,
    // nearly always, one comparison, and a listing of a thousand names a few allocations.
    class Listing {
    public:
        void add(std::string name, bool folder, bool regularFile) {
            const qsizetype at = lower_.size();
            bool ascii = true;
            for (char c : name) {
                const auto u = static_cast<unsigned char>(c);
                if (u >= 0x80) {
                    ascii = false;
                    break;
                }
                lower_ += QChar(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
            }
            if (!ascii) {
                lower_.truncate(at);
                lower_ += QString::fromStdString(name).toLower();
            }
            entries_.push_back(
                Item{Entry{std::move(name), folder, regularFile}, at, lower_.size() - at});
        }
        // Made once every entry is added.
        void index() {
            size_t size = 16;
            while (size < 2 * entries_.size()) size *= 2;
            slots_.assign(size, Slot{});
            for (size_t i = 0; i < entries_.size(); ++i) {
                const QStringView key = keyOf(entries_[i]);
                const size_t hash = qHash(key, 0);
                for (size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
                    Slot& slot = slots_[at];
                    if (slot.entry < 0 || (slot.hash == hash && keyOf(slot) == key)) {
                        // Two names that differ only in case: the later one answers, as
                        // it always has.
                        const Item& item = entries_[i];
                        slot = Slot{hash, static_cast<qint32>(i), item.entry.regularFile,
                                    static_cast<std::uint32_t>(item.at),
                                    static_cast<std::uint32_t>(item.size)};
                        break;
                    }
                }
            }
        }
        const Entry* find(QStringView lowerName) const {
            const Slot* slot = slotOf(lowerName);
            return slot ? &entries_[slot->entry].entry : nullptr;
        }
        // Whether the name is a file's: asked for every song, from the table alone.
        bool holdsFile(QStringView lowerName) const {
            const Slot* slot = slotOf(lowerName);
            return slot && slot->regularFile;
        }
        const Entry* find(const QString& lowerName) const { return find(QStringView(lowerName)); }
        std::vector<QString> folderNames() const {
            std::vector<QString> names;
            for (const Item& item : entries_)
                if (item.entry.folder) names.push_back(keyOf(item).toString());
            return names;
        }

    private:
        struct Item {
            Entry entry;
            qsizetype at, size;  // its name in lower case, in lower_
        };
        // What a look-up needs of its entry, kept in the table: the entries themselves lie
        // elsewhere, and reading one for every song missed the cache once more.
        struct Slot {
            size_t hash = 0;
            qint32 entry = -1;
            bool regularFile = false;
            std::uint32_t at = 0, size = 0;  // as the entry's, which a listing's text fits
        };
        QStringView keyOf(const Item& item) const {
            return QStringView(lower_).sliced(item.at, item.size);
        }
        QStringView keyOf(const Slot& slot) const {
            return QStringView(lower_).sliced(slot.at, slot.size);
        }
        const Slot* slotOf(QStringView lowerName) const {
            if (slots_.empty()) return nullptr;
            const size_t hash = qHash(lowerName, 0);
            const size_t mask = slots_.size() - 1;
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                const Slot& slot = slots_[at];
                if (slot.entry < 0) return nullptr;
                if (slot.hash == hash && keyOf(slot) == lowerName) return &slot;
            }
        }
        QString lower_;
        std::vector<Item> entries_;
        std::vector<Slot> slots_;
    };

    // One folder's listing, made once by whichever thread asks first; a thread that asks
    // for another folder meanwhile lists that one at the same time.
    struct Folder {
        std::once_flag made;
        const Listing* listing = nullptr;  // null: there is no such folder
        std::unique_ptr<Listing> own;
        std::string path;
    };

    // The listing of a folder below the root, or null when there is no such folder.
    const Listing* listingOf(QStringView lowerDir) { return folder(lowerDir).listing; }

    const Folder& folder(QStringView lowerDir) {
        const QString key = QString::fromRawData(lowerDir.data(), lowerDir.size());
        Folder* f = nullptr;
        {
            std::shared_lock lock(mutex_);
            auto it = byDir_.find(key);
            if (it != byDir_.end()) f = it->second.get();
        }
        if (!f) {
            std::unique_lock lock(mutex_);
            // The key is copied out of the caller's text, which it only borrowed. Folders are
            // never removed, so a pointer to one stays good unlocked.
            auto& slot = byDir_[QString(key.constData(), key.size())];
            if (!slot) slot = std::make_unique<Folder>();
            f = slot.get();
        }
        std::call_once(f->made, [&] { make(*f, lowerDir); });
        return *f;
    }

    // A folder is listed from its parent's listing, which names it as it is on the disk;
    // the parents are listed once for all the folders below them.
    void make(Folder& f, QStringView lowerDir) {
        QString tidy;
        for (QStringView part : QStringTokenizer(lowerDir, QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            if (!tidy.isEmpty()) tidy += QLatin1Char('\\');
            tidy += part;
        }
        if (tidy != lowerDir) {
            const Folder& same = folder(tidy);
            f.listing = same.listing;
            f.path = same.path;
            return;
        }
        if (lowerDir.isEmpty()) {
            if (!root_) return;
            f.path = root_->string();
        } else {
            const qsizetype slash = lowerDir.lastIndexOf(QLatin1Char('\\'));
            const Folder& parent = folder(slash < 0 ? QStringView() : lowerDir.first(slash));
            const Entry* entry =
                parent.listing ? parent.listing->find(lowerDir.sliced(slash + 1)) : nullptr;
            if (!entry || !entry->folder) return;
            f.path = parent.path + '/' + entry->name;
        }
        f.own = list(f.path);
        f.listing = f.own.get();
    }

    static std::unique_ptr<Listing> list(const std::string& dir) {
        auto listing = std::make_unique<Listing>();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            listing->add(e.path().filename().string(), e.is_directory(ec), e.is_regular_file(ec));
        listing->index();
        return listing;
    }

    const std::optional<std::filesystem::path> root_;
    std::shared_mutex mutex_;
    std::unordered_map<QString, std::unique_ptr<Folder>> byDir_;
};

}  // namespace modDB::detail
