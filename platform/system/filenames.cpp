#include "filenames.h"

#include <QByteArray>
#include <QFile>

namespace platform::files {

std::optional<QString> ToQtName(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) != bytes) {
        return std::nullopt;
    }
    return name;
}

std::string FromQtName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

} // namespace platform::files
