#include "registry.h"

#include "savefile.h"
#include "unfinishedfiles.h"
#include "userfolders.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The store's JSON form:
// { "HKEY_LOCAL_MACHINE": { "SOFTWARE\\QMX": { "Top": { "type": "REG_DWORD", "data": 80 } } } }
const QString kTypeMember = QStringLiteral("type");
const QString kDataMember = QStringLiteral("data");
const QString kIntegerType = QStringLiteral("REG_DWORD");
const QString kTextType = QStringLiteral("REG_SZ");

struct RootName {
    HKEY key;
    const char* name;
};
constexpr RootName kRootNames[] = {
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
};

std::optional<QString> NameOfRoot(HKEY key) {
    for (const auto& root : kRootNames) {
        if (root.key == key) {
            return QString::fromLatin1(root.name);
        }
    }
    return std::nullopt;
}

bool IsRootName(const QString& name) {
    for (const auto& root : kRootNames) {
        if (name == QLatin1String(root.name)) {
            return true;
        }
    }
    return false;
}

struct Value {
    enum class Type { Integer, Text };
    Type type = Type::Integer;
    std::int32_t integer = 0;
    QString text;

    friend bool operator==(const Value& a, const Value& b) {
        return a.type == b.type &&
               (a.type == Type::Integer ? a.integer == b.integer : a.text == b.text);
    }
};

// Maps are indexed by the case-folded name; the entry keeps the name as
// first spelled.
template <typename T> struct Named {
    QString name;
    T item;
};
struct Key {
    std::map<QString, Named<Value>> values;
};
using Keys = std::map<QString, Named<Key>>;
struct Store {
    std::map<QString, Keys> roots; // by root name
};

QString Folded(const QString& name) {
    return name.toCaseFolded();
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The key path without its leading "\", or nullopt when it names no key.
std::optional<QString> KeyPath(QString key) {
    if (key.startsWith(u'\\')) {
        key.remove(0, 1);
    }
    if (key.isEmpty()) {
        return std::nullopt;
    }
    for (const QString& part : key.split(u'\\')) {
        if (part.isEmpty()) {
            return std::nullopt;
        }
    }
    return key;
}

// Adds the key and each missing key above it.
void AddKey(Keys& keys, const QString& path) {
    const QStringList parts = path.split(u'\\');
    for (qsizetype count = 1; count <= parts.size(); ++count) {
        const QString prefix = parts.first(count).join(u'\\');
        keys.try_emplace(Folded(prefix), Named<Key>{prefix, {}});
    }
}

std::optional<Value> ParseValue(const QJsonValue& json) {
    const QJsonObject object = json.toObject();
    if (!json.isObject() || object.size() != 2) {
        return std::nullopt;
    }
    const QString type = object.value(kTypeMember).toString();
    const QJsonValue data = object.value(kDataMember);
    if (type == kIntegerType && data.isDouble()) {
        const double number = data.toDouble();
        if (std::trunc(number) != number || number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return Value{Value::Type::Integer, static_cast<std::int32_t>(number), {}};
    }
    if (type == kTextType && data.isString()) {
        return Value{Value::Type::Text, 0, data.toString()};
    }
    return std::nullopt;
}

// nullopt when the bytes are not wholly a store as Serialize writes it: one
// bad part makes the whole store suspect.
std::optional<Store> Parse(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    Store store;
    const QJsonObject roots = document.object();
    for (auto root = roots.begin(); root != roots.end(); ++root) {
        if (!IsRootName(root.key()) || !root.value().isObject()) {
            return std::nullopt;
        }
        Keys& keys = store.roots[root.key()];
        const QJsonObject keyObjects = root.value().toObject();
        for (auto key = keyObjects.begin(); key != keyObjects.end(); ++key) {
            if (KeyPath(key.key()) != key.key() || !key.value().isObject()) {
                return std::nullopt;
            }
            const auto [entry, added] =
                keys.try_emplace(Folded(key.key()), Named<Key>{key.key(), {}});
            if (!added) {
                return std::nullopt; // one key spelled twice
            }
            const QJsonObject values = key.value().toObject();
            for (auto value = values.begin(); value != values.end(); ++value) {
                const auto parsed = ParseValue(value.value());
                if (!parsed ||
                    !entry->second.item.values
                         .try_emplace(Folded(value.key()), Named<Value>{value.key(), *parsed})
                         .second) {
                    return std::nullopt;
                }
            }
        }
        QStringList paths;
        for (const auto& [folded, key] : keys) {
            paths.append(key.name);
        }
        for (const QString& path : paths) {
            AddKey(keys, path);
        }
    }
    return store;
}

QByteArray Serialize(const Store& store) {
    QJsonObject roots;
    for (const auto& [rootName, keys] : store.roots) {
        if (keys.empty()) {
            continue;
        }
        QJsonObject keyObjects;
        for (const auto& [foldedKey, key] : keys) {
            QJsonObject values;
            for (const auto& [foldedValue, value] : key.item.values) {
                QJsonObject object;
                if (value.item.type == Value::Type::Integer) {
                    object.insert(kTypeMember, kIntegerType);
                    object.insert(kDataMember, static_cast<qint64>(value.item.integer));
                } else {
                    object.insert(kTypeMember, kTextType);
                    object.insert(kDataMember, value.item.text);
                }
                values.insert(value.name, object);
            }
            keyObjects.insert(key.name, values);
        }
        roots.insert(rootName, keyObjects);
    }
    return QJsonDocument(roots).toJson(QJsonDocument::Indented);
}

struct StoreLocation {
    std::string folder;
    std::string file;
};

std::optional<StoreLocation> Location() {
    const std::string home = ConfigHome();
    if (home.empty()) {
        return std::nullopt;
    }
    const std::string folder = home + "/vcaredit";
    return StoreLocation{folder, folder + "/registry.json"};
}

// Renaming over a file needs no right to write it, so the file's own
// permission is asked for explicitly: a store the user may only read stays.
bool MayReplace(const StoreLocation& location) {
    if (::faccessat(AT_FDCWD, location.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
    }
    return ::faccessat(AT_FDCWD, location.file.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

// What can be known without writing: the folder, where it is already there,
// is a folder the user may write, and the store's name holds a regular file
// the user may write, or nothing. A folder still missing is made when the
// changes are written.
bool MayBeReplaced(const StoreLocation& location) {
    struct stat info {};
    if (::stat(location.folder.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return false;
    }
    if (::stat(location.file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return false;
    }
    return MayReplace(location);
}

bool StoreMayBeReplaced() {
    const auto location = Location();
    return location && MayBeReplaced(*location);
}

// What tells one version of the store's file from another: a replacement is a
// new file, a change in place moves its time or size. nullopt: no file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<FileIdentity> IdentityAt(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return IdentityOf(info);
}

Store ParseFile(const std::string& path) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    auto parsed = Parse(file.readAll());
    return parsed ? std::move(*parsed) : Store{};
}

// The unfinished stores writers make beside the store: now the short names
// files::ReplaceFile gives, before that the store's name, ".tmp-" and the six
// characters mkostemp puts in. A writer killed before its rename leaves one
// of them behind.
constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kTemporaryRandom = 6;

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTemporaryOf(std::string_view name, std::string_view store) {
    if (files::IsTemporaryName(name)) {
        return true;
    }
    if (name.size() != store.size() + kTemporaryMarker.size() + kTemporaryRandom ||
        !name.starts_with(store) ||
        name.substr(store.size(), kTemporaryMarker.size()) != kTemporaryMarker) {
        return false;
    }
    const std::string_view random = name.substr(store.size() + kTemporaryMarker.size());
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Removes the unfinished stores that writers killed before renaming them
// left in folder; only regular files of exactly those forms that no live
// writer holds.
void RemoveLeftovers(const std::string& folderPath, const std::string& file) {
    const std::string store = BaseName(file);
    const files::FileDescriptor folder(
        ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen()) {
        files::RemoveLeftoversAt(folder.get(),
                                 [&](std::string_view name) { return IsTemporaryOf(name, store); });
    }
}

// Puts the keys and values of changes into store: missing keys are added, a
// value replaces one of the same name (which keeps its spelling).
void Apply(const Store& changes, Store& store) {
    for (const auto& [rootName, changedKeys] : changes.roots) {
        Keys& keys = store.roots[rootName];
        for (const auto& [foldedKey, changed] : changedKeys) {
            AddKey(keys, changed.name);
            Key& key = keys.at(foldedKey).item;
            for (const auto& [foldedValue, value] : changed.item.values) {
                const auto [entry, added] = key.values.try_emplace(foldedValue, value);
                if (!added) {
                    entry->second.item = value.item;
                }
            }
        }
    }
}

} // namespace

// The open key's view of the store: the file parsed once, and again only
// when it was replaced or changed by someone else, with the changes made
// through the key laid over it; and those changes, written when the key is
// closed.
struct RegistrySession {
    std::string file;
    std::optional<FileIdentity> identity; // of the file that store was read from
    Store store;                          // the file's content with changes applied
    Store changes;                        // made through the key, not yet written
    bool changed = false;
    // The name a failure to write the changes is reported with: the first
    // value changed, or the key when it was only created.
    std::optional<std::string> firstValue;
    std::string createdKey;

    // The store as it is on disk now, with the changes made through the key.
    Store& Current() {
        const auto location = Location();
        const std::string path = location ? location->file : std::string();
        const auto now = path.empty() ? std::nullopt : IdentityAt(path);
        if (path != file || now != identity || !parsed) {
            file = path;
            identity = now;
            store = now ? ParseFile(path) : Store{};
            Apply(changes, store);
            parsed = true;
        }
        return store;
    }

    void CreateKey(const QString& root, const QString& path, std::string_view given) {
        AddKey(store.roots[root], path);
        AddKey(changes.roots[root], path);
        if (!changed) {
            createdKey = std::string(given);
        }
        changed = true;
    }

    // A value written as the store already holds it is kept among the
    // changes, but on its own it writes nothing: a close that changed nothing
    // leaves the store's file untouched.
    void SetValue(const QString& root, const QString& path, const QString& name,
                  const Value& value) {
        if (HoldsAlready(root, path, name, value)) {
            Keys& keys = changes.roots[root];
            AddKey(keys, path);
            keys.at(Folded(path))
                .item.values.insert_or_assign(Folded(name), Named<Value>{name, value});
            return;
        }
        for (Store* target : {&store, &changes}) {
            Keys& keys = target->roots[root];
            AddKey(keys, path);
            Key& key = keys.at(Folded(path)).item;
            const auto [entry, added] =
                key.values.try_emplace(Folded(name), Named<Value>{name, value});
            if (!added) {
                entry->second.item = value;
            }
        }
        if (!firstValue) {
            firstValue = name.toStdString();
        }
        changed = true;
    }

    [[nodiscard]] std::string ReportedName() const { return firstValue.value_or(createdKey); }

    // Asked right after the writer found the key in Current(), so the store is
    // the file's as it is now; looking at the file once more would tell nothing.
    [[nodiscard]] bool HoldsAlready(const QString& root, const QString& path, const QString& name,
                                    const Value& value) const {
        const auto keys = store.roots.find(root);
        if (keys == store.roots.end()) {
            return false;
        }
        const auto key = keys->second.find(Folded(path));
        if (key == keys->second.end()) {
            return false;
        }
        const auto held = key->second.item.values.find(Folded(name));
        return held != key->second.item.values.end() && held->second.item == value;
    }

    // Writes the store with the changes, durably, in place of the store's
    // file, through the one durable replacement the saves use: written beside
    // it with the file's mode, owner and attributes and synced, renamed over
    // it, then the folder that holds its name synced. A reader sees the old
    // store or the new one, never a part. False when that fails; the file is
    // as it was then, unless only the folder's sync failed. Nothing without
    // changes.
    bool WriteChanges() {
        if (!changed) {
            return true;
        }
        const auto location = Location();
        if (!location || !MakeUserFolders(location->folder) || !MayBeReplaced(*location)) {
            return false;
        }
        const QByteArray bytes = Serialize(Current());
        // A store made new is the user's alone, as its folder is.
        struct stat old {};
        const bool fresh = ::stat(location->file.c_str(), &old) != 0;
        // The unfinished store is held as live from its making (a clean-up
        // meanwhile leaves it alone).
        const auto write = [&](int fd) {
            return (!fresh || ::fchmod(fd, 0600) == 0) &&
                   files::WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        };
        bool synced = false;
        const auto status =
            files::ReplaceFile(location->file, write, -1, nullptr, nullptr, &synced);
        if (status != files::ReplaceStatus::Done) {
            return false;
        }
        RemoveLeftovers(location->folder, location->file);
        return synced;
    }

private:
    bool parsed = false;
};

namespace {

Keys* KeysOf(Store& store, HKEY root) {
    const auto name = NameOfRoot(root);
    return name ? &store.roots[*name] : nullptr;
}

Key* FindKey(Store& store, HKEY root, const std::optional<std::string>& path) {
    Keys* keys = KeysOf(store, root);
    if (keys == nullptr || !path) {
        return nullptr;
    }
    const auto key = keys->find(Folded(QString::fromStdString(*path)));
    return key == keys->end() ? nullptr : &key->second.item;
}

Value ReadValue(Store& store, HKEY root, const std::optional<std::string>& path,
                std::string_view name) {
    const Key* key = FindKey(store, root, path);
    if (key != nullptr) {
        const auto value = key->values.find(Folded(FromUtf8(name)));
        if (value != key->values.end()) {
            return value->second.item;
        }
    }
    throw ERegistryException(FormatText(texts::kRegGetDataFailed, name));
}

} // namespace

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() {
    CloseQuietly();
}

void TRegistry::SetRootKey(HKEY value) noexcept {
    CloseQuietly();
    rootKey_ = value;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    CloseQuietly();
    const auto path = KeyPath(FromUtf8(key));
    if (!path) {
        return false;
    }
    auto session = std::make_unique<RegistrySession>();
    Store& store = session->Current();
    Keys* keys = KeysOf(store, rootKey_);
    if (keys == nullptr) {
        return false;
    }
    if (!StoreMayBeReplaced()) {
        return false;
    }
    if (!keys->contains(Folded(*path))) {
        // The store's folder is made here, so that a folder that cannot be
        // made fails the open rather than the close.
        const auto location = Location();
        if (!canCreate || !location || !MakeUserFolders(location->folder)) {
            return false;
        }
        session->CreateKey(*NameOfRoot(rootKey_), *path, key);
    }
    currentKey_ = path->toStdString();
    session_ = std::move(session);
    return true;
}

void TRegistry::CloseKey() {
    if (!session_) {
        currentKey_.reset();
        return;
    }
    const std::unique_ptr<RegistrySession> session = std::move(session_);
    currentKey_.reset();
    if (!session->WriteChanges()) {
        throw ERegistryException(FormatText(texts::kRegSetDataFailed, session->ReportedName()));
    }
}

void TRegistry::CloseQuietly() noexcept {
    try {
        CloseKey();
    } catch (const ERegistryException&) {
        // Nobody to tell: CloseKey is the one that reports it.
    }
}

RegistrySession* TRegistry::OpenSession() const {
    return session_ && currentKey_ ? session_.get() : nullptr;
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
    RegistrySession* session = OpenSession();
    if (session == nullptr) {
        throw ERegistryException(FormatText(texts::kRegGetDataFailed, name));
    }
    const Value value = ReadValue(session->Current(), rootKey_, currentKey_, name);
    if (value.type != Value::Type::Integer) {
        throw ERegistryException(FormatText(texts::kInvalidRegType, name));
    }
    return value.integer;
}

std::string TRegistry::ReadString(std::string_view name) const {
    RegistrySession* session = OpenSession();
    if (session == nullptr) {
        throw ERegistryException(FormatText(texts::kRegGetDataFailed, name));
    }
    const Value value = ReadValue(session->Current(), rootKey_, currentKey_, name);
    if (value.type != Value::Type::Text) {
        throw ERegistryException(FormatText(texts::kInvalidRegType, name));
    }
    return value.text.toStdString();
}

namespace {

// A change that cannot be written at all fails here; one that fails when it
// is written fails the close.
void WriteValue(RegistrySession* session, HKEY root, const std::optional<std::string>& path,
                std::string_view name, const Value& value) {
    if (session == nullptr || FindKey(session->Current(), root, path) == nullptr ||
        !StoreMayBeReplaced()) {
        throw ERegistryException(FormatText(texts::kRegSetDataFailed, name));
    }
    session->SetValue(*NameOfRoot(root), QString::fromStdString(*path), FromUtf8(name), value);
}

} // namespace

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    WriteValue(OpenSession(), rootKey_, currentKey_, name, Value{Value::Type::Integer, value, {}});
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    WriteValue(OpenSession(), rootKey_, currentKey_, name,
               Value{Value::Type::Text, 0, FromUtf8(value)});
}

} // namespace platform
