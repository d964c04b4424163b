// The provider cards and the active model card of the AI settings page.

#include "features/settings/ai_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/svg_icon.h"
#include "features/settings/settings_card.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/ai_base_url.h"
#include "services/ai_config_manager.h"
#include "shared/widgets/flow_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// Builds and refreshes the provider cards and the active model field of the AI settings page. Each
// card is built once: its widgets go into that provider's entry in _cards, with stored text filled
// in before signals are connected so that building saves nothing. User edits then go from widget
// signals to the page's save, clear and toggle methods. The _update methods go the other way,
// writing the stored values and page state back into the widgets. Builders leave icons, the status
// chip, the length label and the request addresses blank, so the matching _update method has to
// run before a card is complete.
const QByteArray kEyeSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" d="M12 4.5C7 4.5 2.73 7.61 )"
    R"(1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73-4.39-6-7.5-11-7.5zM12 17c-2.76 0-5-2.24-5-5s2.24-5 )"
    R"(5-5 5 2.24 5 5-2.24 5-5 5zm0-8c-1.66 0-3 1.34-3 3s1.34 3 3 3 3-1.34 3-3-1.34-3-3-3z"/></svg>)");
// Shown on the eye button while the key is readable, so the icon stands for what a click will do
// (hide), not for the present state.
const QByteArray kEyeOffSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" d="M12 7c2.76 0 5 2.24 5 )"
    R"(5 0 .65-.13 1.26-.36 1.83l2.92 2.92c1.51-1.26 2.7-2.89 3.43-4.75-1.73-4.39-6-7.5-11-7.5-1.4 0-2.74.25-3.98 )"
    R"(.7l2.16 2.16C10.74 7.13 11.35 7 12 7zM2 4.27l2.28 2.28.46.46C3.08 8.3 1.78 10.02 1 12c1.73 4.39 6 7.5 11 )"
    R"(7.5 1.55 0 3.03-.3 4.38-.84l.42.42L19.73 22 21 20.73 3.27 3 2 4.27zM7.53 9.8l1.55 1.55c-.05.21-.08.43-.08.65 )"
    R"(0 1.66 1.34 3 3 3 .22 0 .44-.03.65-.08l1.55 1.55c-.67.33-1.41.53-2.2.53-2.76 0-5-2.24-5-5 0-.79.2-1.53.53-2.2z)"
    R"(m4.31-.78l3.15 3.15.02-.16c0-1.66-1.34-3-3-3l-.17.01z"/></svg>)");
// Points right: the sign of a collapsed card.
const QByteArray kChevronSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(d="M8.59 16.59L13.17 12 8.59 7.41 10 6l6 6-6 6-1.41-1.41z"/></svg>)");
// Points down: the sign of an expanded card, and also the arrow at the end of the active model
// field.
const QByteArray kChevronDownSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(d="M7.41 8.59L12 13.17l4.59-4.58L18 10l-6 6-6-6 1.41-1.41z"/></svg>)");

// The header row of a card: a press anywhere but on its buttons toggles it.
class CardHeader final : public QWidget
{
public:
    // May be left empty; the release handler tests it first, because calling an empty
    // std::function throws.
    std::function<void()> onClick;
    using QWidget::QWidget;

protected:
    // Qt offers a release to the parent when a child does not handle it, so clicks on the chevron,
    // title and chip arrive here, while a button such as the guide link keeps its own.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The button must be let go inside the header: a press that is dragged off the row before
        // release does not toggle the card.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

// A label that reports a click (the request paths).
class ClickableLabel final : public QLabel
{
public:
    // Set after construction by the code that creates the label; while it is empty a click does
    // nothing.
    std::function<void()> onClick;
    using QLabel::QLabel;

protected:
    // A plain label lets presses through to its parent, which would then
    // receive the release as well.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    // As in the header, a left release inside the label counts as a click, and sliding off it
    // cancels.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

// Tells a dark theme from a light one by its surface colour, as the scheme is not asked for a
// brightness flag here.
bool isDark(const ColorScheme &scheme)
{
    // QColor::lightness() runs from 0 to 255, so 128 is the middle: a surface of #121212 gives 18
    // and counts as dark, white gives 255 and counts as light.
    return scheme.surface.lightness() < 128;
}

// One colour serves the chip twice: opaque for its text and, through withAlpha, as the tint behind
// it.
QColor successColor(const ColorScheme &scheme)
{
    // On its own light tint the chip's text needs the darker green.
    return isDark(scheme) ? QColor(0x81, 0xC7, 0x84) : QColor(0x1B, 0x5E, 0x20);
}

const QString kFieldLabelRules = QStringLiteral("font-size: 13px; font-weight: 500; color: {onSurface};");

// The frame of an outlined text field (the line edit inside has no frame
// of its own, so a prefix and the eye button sit inside the outline).
const QString kFieldFrameRules = QStringLiteral(
    "QFrame#aiField { border: 1px solid {outline}; border-radius: 8px; background: {surfaceContainerLowest}; }"
    "QFrame#aiField QLineEdit { border: none; background: transparent;"
    " lineedit-password-character: 8226; font-size: 14px; }"
    "QFrame#aiField QLabel { border: none; background: transparent; color: {onSurfaceVariant}; }");

// background and foreground are colours or role names ("{primary/0.14}").
QString tagRules(const QString &background, const QString &foreground)
{
    // Role names pass through with their braces, to be resolved by ThemedStyle::set. Plain colours
    // such as "#1b5e20" go into the same two places.
    return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 9px; padding: 2px 8px; font-size: 11px;"
                          " font-weight: 600; }")
        .arg(background, foreground);
}

// Works on its own copy, so the caller's colour stays opaque and can still be used for the text.
QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// Gives back two things: the outlined frame and, through row, the layout its contents go into. row
// must point to a real pointer, since it is written without a test; the frame owns the layout.
QFrame *fieldFrame(QWidget *parent, QHBoxLayout **row)
{
    auto *frame = new QFrame(parent);
    // The rules in kFieldFrameRules select QFrame#aiField, so without this exact name the outline
    // and the frameless line edit style would not apply.
    frame->setObjectName(QStringLiteral("aiField"));
    ThemedStyle::set(frame, kFieldFrameRules);
    // Fits the 36 px line edit, the 2 px margins above and below it and the 1 px outline on both
    // sides: 36 + 4 + 2 = 42.
    frame->setMinimumHeight(42);
    *row = new QHBoxLayout(frame);
    (*row)->setContentsMargins(12, 2, 4, 2);
    (*row)->setSpacing(4);
    return frame;
}

} // namespace

// Puts a card together from the parts its provider needs. The built-in provider gets a note and
// the length slider; others add a key field and a clear button, local ones a base URL field, and
// LM Studio its request paths. Members of ProviderCard for parts left out stay null, which is why
// the update methods test the pointers before using them.
QFrame *AIConfigView::_buildCollapsibleProviderCard(AIProvider provider)
{
    const AppLocalizations &t = settingsTexts(this);
    const QString name = AIProviders::name(provider);
    const QString displayName = AIProviders::displayName(provider);
    const AIConfig stored = _storedOrDefault(provider);
    // Creates the entry on first use. References into a std::map stay valid when other entries are
    // added, so this one can be handed to the helpers while the rest of the cards are still to
    // come.
    ProviderCard &card = _cards[provider];

    auto *frame = new SettingsCard(0, this);
    frame->setObjectName(QStringLiteral("providerCard_") + name);
    card.card = frame;

    auto *header = new CardHeader(frame);
    header->setObjectName(QStringLiteral("providerCardHeader_") + name);
    header->setCursor(Qt::PointingHandCursor);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 14, 16, 14);
    headerRow->setSpacing(10);
    card.chevron = new QLabel(header);
    card.chevron->setFixedSize(20, 20);
    headerRow->addWidget(card.chevron);
    auto *title = new QLabel(displayName, header);
    ThemedStyle::set(title, QStringLiteral("font-size: 15px; font-weight: 700; color: {onSurface};"));
    headerRow->addWidget(title);
    // Tags, status and the guide link wrap below the name in a narrow page.
    auto *extras = new QWidget(header);
    auto *wrap = new FlowLayout(extras, 8, 6);
    wrap->setContentsMargins(0, 0, 0, 0);
    // Decides both the tag and the guide link below. setupGuideUrl has an address for just these
    // two, so a provider added here needs a guide there as well.
    const bool recommended = provider == AIProvider::lmStudio || provider == AIProvider::googleAI;
    if (recommended) {
        auto *tag = new QLabel(t.recommended(), extras);
        tag->setObjectName(QStringLiteral("recommendedTag"));
        ThemedStyle::set(tag, tagRules(QStringLiteral("{primary/0.14}"), QStringLiteral("{primary}")));
        wrap->addWidget(tag);
    }
    card.statusChip = new QLabel(extras);
    // Has no text or colours yet; _updateProviderCard sets both from the configured state.
    card.statusChip->setObjectName(QStringLiteral("providerStatusChip"));
    wrap->addWidget(card.statusChip);
    if (recommended) {
        auto *guide = new QPushButton(t.howToConfig(), extras);
        guide->setObjectName(QStringLiteral("howToConfig_") + name);
        guide->setFlat(true);
        guide->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(guide, QStringLiteral("QPushButton { color: {primary}; border: none; padding: 2px 6px;"
                                               " font-size: 12px; background: transparent; }"
                                               "QPushButton:hover { text-decoration: underline; }"));
        connect(guide, &QPushButton::clicked, this, [this, provider] { _openSetupGuide(provider); });
        wrap->addWidget(guide);
    }
    // The stretch of 1 gives the wrapping area all the width left beside the name, which is what
    // the flow layout breaks its lines against.
    headerRow->addWidget(extras, 1, Qt::AlignVCenter);
    // Asks for the state at the time of the click, so the toggle stays right when the card was
    // opened or closed by a direct call to setProviderCardExpanded.
    header->onClick = [this, provider] { setProviderCardExpanded(provider, !isProviderCardExpanded(provider)); };
    frame->body()->addWidget(header);

    auto *body = new QWidget(frame);
    body->setObjectName(QStringLiteral("providerCardBody_") + name);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(8);
    card.body = body;

    if (provider == AIProvider::quorvelAI) {
        auto *note = new QLabel(t.builtInProviderKeyNote(), body);
        note->setWordWrap(true);
        ThemedStyle::set(note, QStringLiteral("font-size: 13px; color: {onSurfaceVariant};"));
        column->addWidget(note);
        column->addSpacing(8);
    }
    if (AIProviders::isLocal(provider)) {
        auto *label = new QLabel(t.providerBaseUrl(displayName), body);
        ThemedStyle::set(label, kFieldLabelRules);
        column->addWidget(label);
        QHBoxLayout *row = nullptr;
        QFrame *field = fieldFrame(body, &row);
        card.baseUrl = new QLineEdit(field);
        card.baseUrl->setObjectName(QStringLiteral("baseUrlField_") + name);
        card.baseUrl->setPlaceholderText(provider == AIProvider::lmStudio ? QStringLiteral("http://127.0.0.1:1234")
                                                                          : QStringLiteral("http://127.0.0.1:11434/v1"));
        // Must come before the connections below: textChanged also fires for setText, and would
        // otherwise start the save timer for a value that was just read from the store.
        card.baseUrl->setText(stored.baseUrl);
        card.baseUrl->setMinimumHeight(36);
        row->addWidget(card.baseUrl, 1);
        // textChanged, unlike textEdited, also reports text set by code. The rewrite in the
        // editingFinished handler relies on that to refresh the note and get the completed address
        // saved.
        connect(card.baseUrl, &QLineEdit::textChanged, this, [this, provider] {
            _updateBaseUrlNote(provider);
            _onConfigFieldChanged(provider);
        });
        // Once the user leaves the field it shows the address it is saved as.
        connect(card.baseUrl, &QLineEdit::editingFinished, this, [this, provider] {
            // Looked up when the signal fires, by which time the local variables of this builder
            // are gone.
            QLineEdit *field = _cards[provider].baseUrl;
            const AiBaseUrl checked = AiBaseUrl::check(field->text());
            if (checked.schemeAdded)
                field->setText(checked.url);
        });
        column->addWidget(field);
        card.baseUrlNote = new QLabel(body);
        card.baseUrlNote->setObjectName(QStringLiteral("baseUrlNote_") + name);
        card.baseUrlNote->setWordWrap(true);
        card.baseUrlNote->hide();
        column->addWidget(card.baseUrlNote);
        // The stored address was set before the signals were connected, so its note has to be
        // worked out once by hand.
        _updateBaseUrlNote(provider);
        column->addSpacing(4);
    }
    // The built-in provider has no key of its own to enter, so its key, eye and keyringNote
    // members stay null.
    if (provider != AIProvider::quorvelAI)
        column->addWidget(_buildKeyField(provider, card, body));
    if (provider == AIProvider::lmStudio)
        column->addWidget(_buildLMStudioEndpointsInfo(card, body));
    column->addSpacing(4);
    column->addWidget(_buildMaxResponseLengthSlider(provider, card, body));
    if (provider != AIProvider::quorvelAI) {
        card.clear = new QPushButton(t.clearCredentials(), body);
        card.clear->setObjectName(QStringLiteral("clearCredentials_") + name);
        card.clear->setFlat(true);
        card.clear->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(card.clear, QStringLiteral("QPushButton { color: {error}; border: none; padding: 6px 8px;"
                                                    " background: transparent; font-weight: 500; }"
                                                    "QPushButton:hover { background: {error/0.08}; border-radius: 6px; }"));
        // A QCoro task starts running when it is called and carries on after the returned object
        // is destroyed, so letting run go out of scope does not cancel the clearing.
        connect(card.clear, &QPushButton::clicked, this, [this, provider] { auto run = _clearProviderConfig(provider); });
        column->addWidget(card.clear, 0, Qt::AlignLeft);
    }
    frame->body()->addWidget(body);
    // Hidden explicitly, because Qt shows children along with their parent unless they were hidden
    // by a call; without this each card would open with the page.
    body->setVisible(false); // collapsed at first
    return frame;
}

// Creates the line edit, the eye button and the keyring note together, so key and eye are either
// both set or both null. _updateProviderCard depends on that pairing.
QWidget *AIConfigView::_buildKeyField(AIProvider provider, ProviderCard &card, QWidget *parent)
{
    const AppLocalizations &t = settingsTexts(this);
    const QString name = AIProviders::name(provider);
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const bool local = AIProviders::isLocal(provider);
    auto *label = new QLabel(local ? t.apiKeyTokenOptional() : t.apiKeySecretToken(), box);
    ThemedStyle::set(label, kFieldLabelRules);
    column->addWidget(label);
    QHBoxLayout *row = nullptr;
    QFrame *field = fieldFrame(box, &row);
    // The prefix is a separate label inside the outline, so it is not part of the text read from
    // card.key.
    if (local || provider == AIProvider::openai) {
        auto *prefix = new QLabel(QStringLiteral("Bearer "), field);
        prefix->setObjectName(QStringLiteral("keyPrefix"));
        row->addWidget(prefix);
    }
    card.key = new QLineEdit(field);
    card.key->setObjectName(QStringLiteral("keyField_") + name);
    // Set before the stored key is filled in, so the key starts out masked; _updateProviderCard
    // later picks the mode from _shownKeys.
    card.key->setEchoMode(QLineEdit::Password);
    card.key->setMinimumHeight(36);
    // A local provider's key is optional, as its label says, so no prompt to enter one is shown.
    if (!local)
        card.key->setPlaceholderText(t.enterApiCredentials());
    // Filled in ahead of the connection below, so that loading the key does not count as an edit.
    card.key->setText(_storedOrDefault(provider).apiKey);
    connect(card.key, &QLineEdit::textChanged, this, [this, provider] { _onConfigFieldChanged(provider); });
    row->addWidget(card.key, 1);
    card.eye = new QToolButton(field);
    card.eye->setObjectName(QStringLiteral("keyEye_") + name);
    card.eye->setAutoRaise(true);
    card.eye->setIconSize(QSize(20, 20));
    card.eye->setFixedSize(34, 34);
    card.eye->setCursor(Qt::PointingHandCursor);
    connect(card.eye, &QToolButton::clicked, this, [this, provider] { _toggleKeyShown(provider); });
    row->addWidget(card.eye);
    column->addWidget(field);
    // Always created, whatever the keyring's state; _updateProviderCard decides whether it is
    // seen.
    card.keyringNote = new QLabel(t.keyringUnavailableNote(), box);
    card.keyringNote->setObjectName(QStringLiteral("keyringNote"));
    card.keyringNote->setWordWrap(true);
    ThemedStyle::set(card.keyringNote, QStringLiteral("font-size: 12px; color: {error};"));
    column->addWidget(card.keyringNote);
    return box;
}

// Lays out one row per entry of lmStudioRequestPaths(), with the name at the left and a clickable
// address beside it. The addresses stay empty here, since they depend on the base URL field;
// _updateRequestPaths fills them in.
QWidget *AIConfigView::_buildLMStudioEndpointsInfo(ProviderCard &card, QWidget *parent)
{
    const AppLocalizations &t = settingsTexts(this);
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("lmStudioRequestPaths"));
    ThemedStyle::set(box, QStringLiteral("QFrame#lmStudioRequestPaths { background: {onSurface/0.05}; border-radius: 8px; }"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto *heading = new QLabel(t.lmStudioRequestPaths(), box);
    ThemedStyle::set(heading, QStringLiteral("font-size: 12px; font-weight: 600; background: transparent; color: {onSurface};"));
    column->addWidget(heading);
    for (const RequestPath &path : lmStudioRequestPaths()) {
        auto *row = new QHBoxLayout();
        row->setSpacing(8);
        auto *label = new QLabel(path.label, box);
        label->setFixedWidth(90);
        ThemedStyle::set(label, QStringLiteral("font-size: 12px; background: transparent; color: {onSurfaceVariant};"));
        row->addWidget(label, 0, Qt::AlignTop);
        auto *address = new ClickableLabel(box);
        address->setObjectName(QStringLiteral("requestPath"));
        // The address contains what the user typed as base URL. With the default automatic format,
        // a label would render text that looks like markup instead of showing it as typed.
        address->setTextFormat(Qt::PlainText);
        address->setWordWrap(true);
        address->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(address, QStringLiteral("font-size: 12px; text-decoration: underline; background: transparent;"
                                                 " color: {primary};"));
        // Reads the label when clicked, so what is copied is the address on show at that moment,
        // not the one from when the row was built.
        address->onClick = [this, address] { _copyRequestPath(address->text()); };
        row->addWidget(address, 1);
        column->addLayout(row);
        // The order matters: _updateRequestPaths matches label and path by index.
        card.requestPaths << address;
    }
    auto *tip = new QLabel(t.lmStudioPathsTip(), box);
    tip->setWordWrap(true);
    ThemedStyle::set(tip, QStringLiteral("font-size: 11px; background: transparent; color: {onSurfaceVariant};"));
    column->addWidget(tip);
    return box;
}

// Recomputes the shown addresses from the field's present text, saved or not, so they can follow
// the typing.
void AIConfigView::_updateRequestPaths()
{
    const auto it = _cards.find(AIProvider::lmStudio);
    // Returns quietly if the LM Studio card has not been built yet.
    if (it == _cards.end() || !it->second.baseUrl)
        return;
    const QString base = it->second.baseUrl->text();
    const QList<RequestPath> &paths = lmStudioRequestPaths();
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (int i = 0; i < it->second.requestPaths.size() && i < paths.size(); ++i)
        it->second.requestPaths[i]->setText(lmStudioRequestAddress(base, paths[i].path));
}

// The slider counts in thousands while the setting is in single units: 2000 to 16000 becomes
// positions 2 to 16, and position 7 is saved as 7000. Both limits must stay multiples of 1000 for
// the division to be exact.
QWidget *AIConfigView::_buildMaxResponseLengthSlider(AIProvider provider, ProviderCard &card, QWidget *parent)
{
    const AppLocalizations &t = settingsTexts(this);
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout();
    card.lengthLabel = new QLabel(box);
    card.lengthLabel->setObjectName(QStringLiteral("maxResponseLengthLabel"));
    ThemedStyle::set(card.lengthLabel, kFieldLabelRules);
    row->addWidget(card.lengthLabel, 1);
    auto *range = new QLabel(t.maxResponseLengthRange(), box);
    ThemedStyle::set(range, QStringLiteral("font-size: 12px; color: {onSurfaceVariant};"));
    row->addWidget(range);
    column->addLayout(row);
    card.lengthSlider = new QSlider(Qt::Horizontal, box);
    card.lengthSlider->setObjectName(QStringLiteral("maxResponseLengthSlider_") + AIProviders::name(provider));
    // 14 steps of 1,000.
    card.lengthSlider->setRange(minResponseLength / 1000, maxResponseLength / 1000);
    card.lengthSlider->setPageStep(1);
    card.lengthSlider->setTickPosition(QSlider::TicksBelow);
    card.lengthSlider->setTickInterval(1);
    // Connected after setRange on purpose. A new slider stands at 0, so setting the range moves it
    // to 2 and emits valueChanged, which would save 2000 over the stored length.
    connect(card.lengthSlider, &QSlider::valueChanged, this, [this, provider](int steps) {
        auto run = _saveMaxResponseLength(provider, steps * 1000);
    });
    column->addWidget(card.lengthSlider);
    return box;
}

// Answers false for a provider whose card does not exist, and reads the state from the body widget
// itself, so there is no separate flag to keep in step.
bool AIConfigView::isProviderCardExpanded(AIProvider provider) const
{
    const auto it = _cards.find(provider);
    // isHidden() rather than isVisible(): the latter is false for an open card too as long as the
    // page around it is not on screen.
    return it != _cards.end() && it->second.body && !it->second.body->isHidden();
}

// Does nothing for a provider without a built card. Opening one card leaves the others as they
// are.
void AIConfigView::setProviderCardExpanded(AIProvider provider, bool expanded)
{
    const auto it = _cards.find(provider);
    if (it == _cards.end() || !it->second.body)
        return;
    // The body changes first, because the refresh below picks the chevron by asking
    // isProviderCardExpanded.
    it->second.body->setVisible(expanded);
    _updateProviderCard(provider);
}

// Checks the text as typed and shows at most one message. A problem comes before the hint about an
// added scheme, and with nothing to say the note is hidden and takes no room.
void AIConfigView::_updateBaseUrlNote(AIProvider provider)
{
    // operator[] adds an empty entry for an unknown provider; its null pointers then end the
    // method at the next test. Providers without a base URL field leave the same way.
    const ProviderCard &card = _cards[provider];
    if (!card.baseUrl || !card.baseUrlNote)
        return;
    const AppLocalizations &t = settingsTexts(this);
    const AiBaseUrl checked = AiBaseUrl::check(card.baseUrl->text());
    QString text;
    if (checked.problem == AiBaseUrl::Problem::needsScheme)
        text = t.providerBaseUrlNeedsScheme();
    else if (checked.problem == AiBaseUrl::Problem::invalid)
        text = t.providerBaseUrlInvalid();
    else if (checked.schemeAdded)
        text = t.providerBaseUrlSchemeAdded(checked.url);
    card.baseUrlNote->setText(text);
    // The same label serves for hints and errors, so its colour has to be set again on each check,
    // or an error's red would stay on a later hint.
    ThemedStyle::set(card.baseUrlNote, checked.isUsable() ? QStringLiteral("font-size: 12px; color: {onSurfaceVariant};")
                                                          : QStringLiteral("font-size: 12px; color: {error};"));
    card.baseUrlNote->setVisible(!text.isEmpty());
}

// Brings the card in line with the current state and may be called as often as needed. It leaves
// the text of the URL and key fields alone, so a refresh in the middle of typing does not disturb
// the input or the cursor.
void AIConfigView::_updateProviderCard(AIProvider provider)
{
    const auto it = _cards.find(provider);
    if (it == _cards.end())
        return;
    ProviderCard &card = it->second;
    const AppLocalizations &t = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // Icons are drawn for the screen's pixel ratio and in a fixed colour, so they have to be drawn
    // again here when either changes.
    const qreal dpr = devicePixelRatioF();
    const bool configured = isConfigured(provider);

    if (card.chevron)
        card.chevron->setPixmap(svgIconPixmap(isProviderCardExpanded(provider) ? kChevronDownSvg : kChevronSvg, 20,
                                              scheme.onSurfaceVariant, dpr));
    if (card.statusChip) {
        // Alpha 36 of 255 is about 0.14, the same strength as the recommended tag's tint. In a
        // dark theme the pair comes out as "#2481c784" behind "#81c784"; HexArgb puts the alpha
        // first, as Qt style sheets read it.
        const QColor green = successColor(scheme);
        card.statusChip->setText(configured ? QStringLiteral("✓ ") + t.configured() : t.notConfigured());
        // The success green pairs a shade for each brightness; no role carries it.
        ThemedStyle::set(card.statusChip,
                         configured ? tagRules(withAlpha(green, 36).name(QColor::HexArgb), green.name())
                                    : tagRules(QStringLiteral("{onSurfaceVariant/0.12}"), QStringLiteral("{onSurfaceVariant}")));
    }
    // Testing key is enough for eye as well, since _buildKeyField sets the two together.
    if (card.key) {
        const bool shown = isKeyShown(provider);
        card.key->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        card.eye->setIcon(QIcon(svgIconPixmap(shown ? kEyeOffSvg : kEyeSvg, 20, scheme.onSurfaceVariant, dpr)));
        card.eye->setToolTip(shown ? t.hideCredential() : t.showCredential());
    }
    // Without a config manager the keyring's state is unknown, and the note stays hidden.
    if (card.keyringNote)
        card.keyringNote->setVisible(_deps.aiConfig && !_deps.aiConfig->isKeyringAvailable());
    // Offered only while there is something to clear; the built-in provider has no such button.
    if (card.clear)
        card.clear->setVisible(configured);

    const AIConfig stored = _storedOrDefault(provider);
    if (card.lengthLabel)
        card.lengthLabel->setText(t.maxResponseLengthLabel(stored.maxResponseLength));
    // The label above gives the stored number as it is, while the slider shows the nearest
    // position at or below it within its range.
    if (card.lengthSlider) {
        // Moving the slider emits valueChanged, which would save the rounded position as if the
        // user had chosen it. The blocker holds that back until the end of this block.
        const QSignalBlocker quiet(card.lengthSlider);
        // Clamped first, then divided with the remainder dropped: 2500 gives 2, 20000 becomes
        // 16000 and gives 16, and 0 becomes 2000 and gives 2.
        card.lengthSlider->setValue(std::clamp(stored.maxResponseLength, minResponseLength, maxResponseLength) / 1000);
    }
}

// Builds the heading and a button styled like a text field that opens the model picker. The button
// has no text until _updateActiveModel runs.
QWidget *AIConfigView::_buildActiveRoutingCard()
{
    const AppLocalizations &t = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("activeModelSection"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *title = new QLabel(t.aiModel(), box);
    ThemedStyle::set(title, QStringLiteral("font-size: 17px; font-weight: 700; color: {onSurface};"));
    column->addWidget(title);
    auto *desc = new QLabel(t.aiModelDesc(), box);
    desc->setWordWrap(true);
    ThemedStyle::set(desc, QStringLiteral("font-size: 13px; color: {onSurfaceVariant};"));
    column->addWidget(desc);
    column->addSpacing(12);
    auto *label = new QLabel(t.activeAiModel(), box);
    ThemedStyle::set(label, kFieldLabelRules);
    column->addWidget(label);
    _activeModelField = new QPushButton(box);
    _activeModelField->setObjectName(QStringLiteral("activeModelField"));
    _activeModelField->setCursor(Qt::PointingHandCursor);
    _activeModelField->setMinimumHeight(44);
    ThemedStyle::set(_activeModelField,
                     QStringLiteral("QPushButton { text-align: left; border: 1px solid {outline}; border-radius: 8px;"
                                    " padding: 8px 12px; background: {surfaceContainerLowest}; color: {onSurface};"
                                    " font-size: 14px; }"
                                    "QPushButton:hover { border-color: {primary}; }"));
    // The drop-down arrow at the right end, over the button's own text.
    auto *arrowRow = new QHBoxLayout(_activeModelField);
    arrowRow->setContentsMargins(0, 0, 10, 0);
    arrowRow->addStretch(1);
    auto *arrow = new QLabel(_activeModelField);
    arrow->setPixmap(svgIconPixmap(kChevronDownSvg, 20, scheme.onSurfaceVariant, devicePixelRatioF()));
    // The arrow lies on top of the button, so it must let the mouse through for a click on it to
    // open the picker too.
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    arrowRow->addWidget(arrow);
    connect(_activeModelField, &QPushButton::clicked, this, [this] { _showModelSelectionPopup(); });
    column->addWidget(_activeModelField);
    return box;
}

// Shows the main provider and model as "provider :: model". Reads _mainProvider and _modelText, so
// both must be up to date before the call; before the field is built it does nothing.
void AIConfigView::_updateActiveModel()
{
    if (!_activeModelField)
        return;
    // Text made up of spaces alone counts as no model. Trimming is for this test only, and the
    // model text itself is shown unchanged.
    const QString text = _modelText.trimmed().isEmpty()
                             ? settingsTexts(this).noAiModelSelected()
                             : AIProviders::displayName(_mainProvider) + QStringLiteral(" :: ") + _modelText;
    _activeModelField->setText(text);
}
