/*
 * Translates the selected text and shows the outcome in a page whose body is rebuilt at every
 * change of state. setContext() supplies the selection, then lookupDeepL() picks the languages,
 * shows a spinner, awaits the injected translate function and stores either a result or an error.
 * _rebuild() turns that stored state into widgets and emits rebuilt, so the owner can adjust its
 * size. A request number ties each answer to its request, since a new lookup may start while an
 * older one is still waiting.
 */
#include "features/lookup/translation_page.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/lookup/menu_icon_button.h"
#include "features/lookup/sign_in_prompt_bubble.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/scheme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The back row: a tap anywhere on it returns to the main page.
class BackRow : public QWidget
{
public:
    explicit BackRow(std::function<void()> onTap)
        : _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is dragged off the row and released elsewhere does not count as a tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

} // namespace

TranslationPage::TranslationPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("translationPage"));
    // Children take their text colour from the page's rules: a window with a
    // style sheet polishes them with the application palette.
    ThemedStyle::set(this, QStringLiteral("#translationPage QWidget { color: {onSurface}; }"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);

    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *back = new BackRow([this] { emit backRequested(); });
    back->setObjectName(QStringLiteral("translationBack"));
    auto *row = new QHBoxLayout(back);
    row->setContentsMargins(8, 6, 8, 6);
    auto *icon = new MenuIconButton(MenuIconButton::Icon::back, texts ? texts->back() : QStringLiteral("Back"), 18);
    // The button consumes its own mouse events, so the row around it never sees them; it needs
    // this connection, and one click still emits the signal once.
    connect(icon, &QToolButton::clicked, this, &TranslationPage::backRequested);
    row->addWidget(icon);
    auto *title = new QLabel(texts ? texts->menuDeepL() : QStringLiteral("Translation"));
    title->setObjectName(QStringLiteral("translationTitle"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    row->addWidget(title, 1);
    _column->addWidget(back);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    ThemedStyle::set(line, QStringLiteral("color: {onSurface/0.12};"));
    _column->addWidget(line);
    // No state is set yet, so this first body is an empty result label.
    _rebuild();
}

// No code means the request goes out without a source language, and targetLanguageFor() then keeps
// the interface language as the target.
std::optional<QString> TranslationPage::detectedLanguageCodeForDeepL(DetectedLanguage language)
{
    switch (language) {
    case DetectedLanguage::english:
        return QStringLiteral("en");
    case DetectedLanguage::french:
        return QStringLiteral("fr");
    case DetectedLanguage::spanish:
        return QStringLiteral("es");
    case DetectedLanguage::portuguese:
        return QStringLiteral("pt");
    case DetectedLanguage::german:
        return QStringLiteral("de");
    case DetectedLanguage::japanese:
        return QStringLiteral("ja");
    case DetectedLanguage::chinese:
        return QStringLiteral("zh");
    case DetectedLanguage::chineseTraditional:
        return QStringLiteral("zh-tw");
    case DetectedLanguage::korean:
        return QStringLiteral("ko");
    case DetectedLanguage::russian:
        return QStringLiteral("ru");
    default:
        return std::nullopt;
    }
}

// With the interface in ja, a ja source gives en, while a fr source or an unknown one gives ja.
// The codes are compared as whole strings.
QString TranslationPage::targetLanguageFor(const std::optional<QString> &source, const QString &uiLanguageCode)
{
    if (source && *source == uiLanguageCode)
        return QStringLiteral("en");
    return uiLanguageCode;
}

// The signal comes first so that the menu is asked to switch to this page before the lookup's
// first rebuild reports a new size.
QCoro::Task<> TranslationPage::handleDeepLButtonTap()
{
    emit showRequested();
    co_await lookupDeepL();
}

QCoro::Task<> TranslationPage::lookupDeepL()
{
    // The page can be deleted while the request is awaited. After the wait this pointer must be
    // tested before any member is read, the request number included.
    QPointer<TranslationPage> self(this);
    const QString text = _context.selectedText.trimmed();
    // A selection of nothing but white space returns to the main page. This happens before a
    // number is taken, so a request already under way stays the newest and may still fill the
    // page.
    if (text.isEmpty()) {
        emit backRequested();
        co_return;
    }
    // If request 1 is waiting when a second lookup takes number 2, the answer to 1 finds 2 in
    // _requestNumber and is dropped, whichever of them arrives first.
    const quint64 number = ++_requestNumber;
    _isTranslating = true;
    // The last outcome is cleared before the wait, so result(), error() and needsSignIn() report
    // nothing stale while the spinner shows.
    _deeplResult.reset();
    _deeplError.reset();
    _deeplNeedsSignIn = false;
    _rebuild();

    const std::optional<QString> source = detectedLanguageCodeForDeepL(_context.detectedLanguage);
    QString uiLanguage = QStringLiteral("en");
    if (_deps.uiLanguageCode)
        uiLanguage = _deps.uiLanguageCode();
    else if (const AppLocalizations *texts = AppLocalizations::of(this))
        uiLanguage = texts->localeName().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    const QString target = targetLanguageFor(source, uiLanguage);

    std::optional<QString> translated;
    QString failure;
    // A missing translate function is thrown as an error too, so it takes the same path as a
    // failed request. The failure text is kept only to choose the message further down.
    try {
        if (!_deps.translate)
            throw std::runtime_error("Translation is not available in this window");
        const DeepLTranslationResult result = co_await _deps.translate(text, source, target);
        translated = result.translatedText;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
        if (failure.isEmpty())
            failure = QStringLiteral("error");
    }
    // A request that is no longer the newest (or whose menu is gone)
    // changes nothing.
    if (!self || number != _requestNumber)
        co_return;

    const AppLocalizations *texts = AppLocalizations::of(this);
    _isTranslating = false;
    if (translated) {
        _deeplResult = translated;
    } else {
        // The general message is set first and replaced when the failure text contains a known
        // code. A sign-in failure sets both the flag and the error text, so error() has a value
        // even though the page shows the bubble.
        _deeplError = texts ? texts->deeplTranslationFailed() : QStringLiteral("Translation failed. Please try again.");
        _deeplNeedsSignIn = failure.contains(QLatin1String("not_authenticated"));
        if (_deeplNeedsSignIn)
            _deeplError = texts ? texts->deeplNotAuthenticated() : QStringLiteral("Please sign in to use translation.");
        else if (failure.contains(QLatin1String("out_of_credits")))
            _deeplError = texts ? texts->deeplOutOfCredits() : QStringLiteral("Daily translation limit reached.");
    }
    _rebuild();

    if (_deeplNeedsSignIn) {
        // Runs from the event loop, after this coroutine has finished, and is dropped if the page
        // is destroyed first. The pop-up opens by itself only when isSignedIn is set and reports
        // false; otherwise the bubble's button remains the way to it.
        QTimer::singleShot(0, this, [this] {
            try {
                if (_deps.isSignedIn && !_deps.isSignedIn())
                    triggerDeeplLoginPopup();
            } catch (...) {
                // The offer stays on the page.
            }
        });
    }
}

void TranslationPage::triggerDeeplLoginPopup()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (_deps.showLoginPopup)
        _deps.showLoginPopup(texts ? texts->deeplNotAuthenticated() : QStringLiteral("Please sign in to use translation."));
}

QWidget *TranslationPage::_buildAuthPromptBubble()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QString title = texts ? texts->deeplSignInRequiredTitle() : QStringLiteral("Sign in to use translation");
    const QString body = texts ? texts->deeplNotAuthenticated() : QStringLiteral("Please sign in to use translation.");
    // The page is only the first parent: adding the bubble to the body's layout moves it into the
    // body, so it goes away with that body at the next rebuild.
    auto *bubble = new SignInPromptBubble(QStringLiteral("deepl"), title, body, this);
    connect(bubble, &SignInPromptBubble::signInRequested, this, &TranslationPage::triggerDeeplLoginPopup);
    return bubble;
}

void TranslationPage::_rebuild()
{
    // The page follows the window's theme on the menu's surface.
    const AppThemeData theme = AppTheme::of(this);
    QPalette themed = AppTheme::paletteFor(theme);
    themed.setColor(QPalette::Window, Qt::transparent);
    // Compared first, so that a rebuild under an unchanged theme does not set the palette again.
    if (palette() != themed)
        setPalette(themed);
    if (_body) {
        // The old body lives until the event loop deletes it. Hiding it at once keeps it from
        // taking up room beside the new one.
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget;
    _body->setObjectName(QStringLiteral("translationBody"));
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(16, 16, 16, 16);
    // The order of the branches matters. The sign-in case must be tested before the error, because
    // a sign-in failure sets both.
    if (_isTranslating) {
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("translationSpinner"));
        // An empty range makes the bar a busy indicator with no progress value.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 6);
        column->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (_deeplNeedsSignIn) {
        column->addWidget(_buildAuthPromptBubble());
    } else if (_deeplError) {
        auto *error = new QLabel(*_deeplError);
        error->setObjectName(QStringLiteral("translationError"));
        error->setWordWrap(true);
        ThemedStyle::set(error, QStringLiteral("color: {error};"));
        column->addWidget(error);
    } else {
        auto *result = new QLabel(_deeplResult.value_or(QString()));
        result->setObjectName(QStringLiteral("translationResult"));
        result->setWordWrap(true);
        // Markup characters in a translation are shown as they are, not interpreted.
        result->setTextFormat(Qt::PlainText);
        result->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = result->font();
        f.setPixelSize(14);
        result->setFont(f);
        column->addWidget(result);
    }
    column->addStretch(1);
    _column->addWidget(_body, 1);
    _body->show();
    // Emitted last, so that a listener measuring the page finds the new body in place.
    emit rebuilt();
}
