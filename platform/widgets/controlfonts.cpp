/*
 * Turns layout font records into QFonts for a form and its controls, found by object name.
 */
#include "controlfonts.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace platform {

namespace {

QString FromUtf8(std::string_view text) {
    // The size is passed because a view need not end in a null.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QFont ToQFont(const LayoutFont& font) {
    QFont qfont;
    qfont.setFamilies(QStringList{FromUtf8(font.family)});
    // Qt ignores zero or less, keeping the default size.
    qfont.setPixelSize(font.pixels);
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    return qfont;
}

void SetFormFont(QWidget& form, const FormFonts& fonts) {
    form.setFont(ToQFont(fonts.form));
}

void SetControlFonts(QWidget& form, const FormFonts& fonts) {
    for (const LayoutFont& font : fonts.controls) {
        // Searches all levels below form; an unmatched name is skipped.
        if (auto* control = form.findChild<QWidget*>(FromUtf8(font.control))) {
            control->setFont(ToQFont(font));
        }
    }
}

} // namespace platform
