#pragma once

#include <QTranslator>

#include <memory>

class QCoreApplication;

namespace cli {

// The option parser's own texts (the help's headings, its errors) in the
// program's language. Qt translates only within an application object, so
// one is made for the run when there is none; both go when the scope ends.
class ParserTexts {
public:
    ParserTexts();
    ~ParserTexts();
    ParserTexts(const ParserTexts&) = delete;
    ParserTexts& operator=(const ParserTexts&) = delete;

    // From now on, until the scope ends; the parser's later texts are Japanese.
    void Install();

private:
    class Catalogue : public QTranslator {
    public:
        [[nodiscard]] bool isEmpty() const override { return false; }
        [[nodiscard]] QString translate(const char* context, const char* sourceText,
                                        const char* disambiguation, int n) const override;
    };

    std::unique_ptr<QCoreApplication> application_;
    Catalogue catalogue_;
    bool installed_ = false;
};

} // namespace cli
