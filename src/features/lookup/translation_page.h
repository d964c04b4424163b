#pragma once

#include "language/deepl_service.h"
#include "reader_stores/selection_lookup_context.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

// The translation page of the selection menu: the selection translated by
// the back end's translation service from its detected language into the
// language of the app's interface, or the error, or a sign-in offer when the
// service refuses an anonymous user.
class TranslationPage : public QWidget
{
    Q_OBJECT
public:
    struct Dependencies
    {
        std::function<QCoro::Task<DeepLTranslationResult>(QString, std::optional<QString>, QString)> translate;
        // The account: whether someone is signed in, and the sign-in pop-up
        // request (AuthService::setShowLoginPopup with the prompt).
        std::function<bool()> isSignedIn;
        std::function<void(const QString &prompt)> showLoginPopup;
        // The language code of the app's current locale ("en", "ja", ...);
        // unset: the language of the page's text catalogue.
        std::function<QString()> uiLanguageCode;
    };

    explicit TranslationPage(Dependencies dependencies, QWidget *parent = nullptr);

    void setContext(const SelectionLookupContext &context) { _context = context; }

    // The source language code of a detected language; none for languages
    // the service does not take as a source.
    static std::optional<QString> detectedLanguageCodeForDeepL(DetectedLanguage language);
    // The target: the interface language, or "en" when it equals the source.
    static QString targetLanguageFor(const std::optional<QString> &source, const QString &uiLanguageCode);

    // The Translation action: asks the menu for this page (showRequested)
    // and translates.
    QCoro::Task<> handleDeepLButtonTap();
    QCoro::Task<> lookupDeepL();
    void triggerDeeplLoginPopup();

    bool isTranslating() const { return _isTranslating; }
    std::optional<QString> result() const { return _deeplResult; }
    std::optional<QString> error() const { return _deeplError; }
    bool needsSignIn() const { return _deeplNeedsSignIn; }

signals:
    void showRequested();
    void backRequested();
    void rebuilt();

private:
    void _rebuild();
    QWidget *_buildAuthPromptBubble();

    Dependencies _deps;
    SelectionLookupContext _context;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
    bool _isTranslating = false;
    std::optional<QString> _deeplResult;
    std::optional<QString> _deeplError;
    bool _deeplNeedsSignIn = false;
    // Numbers the requests; only the newest one sets the page.
    quint64 _requestNumber = 0;
};
