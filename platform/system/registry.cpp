#include "registry.h"

#include "savefile.h"
#include "userfolders.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <map>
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
    QString folder;
    QString file;
};

std::optional<StoreLocation> Location() {
    const QString home = QFile::decodeName(QByteArray::fromStdString(ConfigHome()));
    if (home.isEmpty()) {
        return std::nullopt;
    }
    const QString folder = home + QStringLiteral("/vcaredit");
    return StoreLocation{folder, folder + QStringLiteral("/registry.json")};
}

// Renaming over a file needs no right to write it, so the file's own
// permission is asked for explicitly: a store the user may only read stays.
bool MayReplace(const StoreLocation& location) {
    const QByteArray folder = QFile::encodeName(location.folder);
    const QByteArray file = QFile::encodeName(location.file);
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
    }
    return ::faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

Store LoadStore() {
    const auto location = Location();
    if (!location) {
        return {};
    }
    QFile file(location->file);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    auto parsed = Parse(file.readAll());
    return parsed ? std::move(*parsed) : Store{};
}

bool StoreMayBeReplaced() {
    const auto location = Location();
    return location && MayReplace(*location);
}

// Replaces the whole store: written beside it, flushed to disk, then renamed
// over it, so that a reader sees the old store or the new one, never a part.
bool SaveStore(const Store& store) {
    const auto location = Location();
    if (!location || !MakeUserFolders(QFile::encodeName(location->folder).toStdString()) ||
        !MayReplace(*location)) {
        return false;
    }
    const QByteArray bytes = Serialize(store);
    QSaveFile file(location->file);
    if (!files::OpenReplacement(file)) {
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return files::CommitReplacement(file);
}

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

Value ReadValue(HKEY root, const std::optional<std::string>& path, std::string_view name) {
    Store store = LoadStore();
    const Key* key = FindKey(store, root, path);
    if (key != nullptr) {
        const auto value = key->values.find(Folded(FromUtf8(name)));
        if (value != key->values.end()) {
            return value->second.item;
        }
    }
    throw ERegistryException(FormatText(texts::kRegGetDataFailed, name));
}

void WriteValue(HKEY root, const std::optional<std::string>& path, std::string_view name,
                Value value) {
    const auto failed = [name] {
        return ERegistryException(FormatText(texts::kRegSetDataFailed, name));
    };
    Store store = LoadStore();
    Key* key = FindKey(store, root, path);
    if (key == nullptr) {
        throw failed();
    }
    const QString valueName = FromUtf8(name);
    const auto [entry, added] =
        key->values.try_emplace(Folded(valueName), Named<Value>{valueName, value});
    if (!added) {
        entry->second.item = std::move(value);
    }
    if (!SaveStore(store)) {
        throw failed();
    }
}

} // namespace

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(HKEY value) noexcept {
    CloseKey();
    rootKey_ = value;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    CloseKey();
    const auto path = KeyPath(FromUtf8(key));
    if (!path) {
        return false;
    }
    Store store = LoadStore();
    Keys* keys = KeysOf(store, rootKey_);
    if (keys == nullptr) {
        return false;
    }
    if (keys->contains(Folded(*path))) {
        if (!StoreMayBeReplaced()) {
            return false;
        }
    } else {
        if (!canCreate) {
            return false;
        }
        AddKey(*keys, *path);
        if (!SaveStore(store)) {
            return false;
        }
    }
    currentKey_ = path->toStdString();
    return true;
}

void TRegistry::CloseKey() noexcept {
    currentKey_.reset();
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
    const Value value = ReadValue(rootKey_, currentKey_, name);
    if (value.type != Value::Type::Integer) {
        throw ERegistryException(FormatText(texts::kInvalidRegType, name));
    }
    return value.integer;
}

std::string TRegistry::ReadString(std::string_view name) const {
    const Value value = ReadValue(rootKey_, currentKey_, name);
    if (value.type != Value::Type::Text) {
        throw ERegistryException(FormatText(texts::kInvalidRegType, name));
    }
    return value.text.toStdString();
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    WriteValue(rootKey_, currentKey_, name, Value{Value::Type::Integer, value, {}});
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    WriteValue(rootKey_, currentKey_, name, Value{Value::Type::Text, 0, FromUtf8(value)});
}

} // namespace platform
