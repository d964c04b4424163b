/*
 * Offers the models known to the AI configuration manager in a drop-down button, or a plain button
 * leading to the settings when there are none. Nothing is patched in place: a configuration,
 * palette or language change discards the current button and _rebuild makes a new one, so pointers
 * from the accessors are good only until the next rebuild. Picking an entry starts a coroutine
 * that asks the manager to save, and the label follows once the manager signals a change.
 */
#include "shared/widgets/ai_model_picker.h"

#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"
#include "services/ai_config.h"
#include "services/ai_config_manager.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"
#include "shared/widgets/setting_save_failure.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

#include <qcoro/qcorotask.h>

namespace {

QString modelPickerOptionLabel(const QString &model, AIProvider provider)
{
    return model + QStringLiteral(" (") + AIProviders::displayName(provider) + QLatin1Char(')');
}

// Saves the picked model; a choice the preferences file could not take is
// told where the picker is (the manager keeps the model in force).
QCoro::Task<> modelPickerApply(QPointer<AIConfigManager> manager, AIConfig chosen, QPointer<QWidget> where)
{
    // The parameters are taken by value because the coroutine can outlive the lambda that started
    // it; its frame keeps the copies. The manager may be gone by the time an entry is picked.
    if (!manager)
        co_return;
    std::optional<WriteFailure> failure;
    try {
        failure = co_await manager->updateConfig(chosen);
    } catch (const std::exception &e) {
        // An exception leaves failure empty, so it is logged here and no message appears at the
        // picker.
        qWarning().noquote() << QStringLiteral("Failed to change the AI model: ") + QString::fromUtf8(e.what());
    }
    if (failure && where)
        SettingSaveFailure::tell(where, *failure);
}

// A long model name in a narrow input bar: the button may shrink below its
// text, which is then cut at its end with "…" (a plain tool button keeps the
// text centred and cuts both ends).
class ModelPickerElidingButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

    QSize minimumSizeHint() const override
    {
        const QSize full = QToolButton::minimumSizeHint();
        // The smaller of the two widths wins. With a full hint of 180 and a sample text 50 wide,
        // the button may shrink to 62; a short name with a full hint of 40 keeps its 40.
        return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM…")) + 12),
                full.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        // Only this copy of the button's state gets the shortened text. The text property keeps
        // the full name, so a wider button shows it again at the next paint.
        initStyleOption(&option);
        const QRect content = style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, this);
        // Room for the style sheet's horizontal padding.
        const int room = std::max(0, content.width() - 12);
        if (option.fontMetrics.horizontalAdvance(option.text) > room) {
            // The menu's arrow stays; the name gives way.
            const QString arrow = QStringLiteral(" ▾");
            const bool hasArrow = option.text.endsWith(arrow);
            const QString name = hasArrow ? option.text.chopped(arrow.size()) : option.text;
            // The arrow's width is set aside first. With a room of 100 and an arrow 12 wide, the
            // name is cut to 88 and the arrow is put back after it.
            const int nameRoom = std::max(0, room - (hasArrow ? option.fontMetrics.horizontalAdvance(arrow) : 0));
            option.text = option.fontMetrics.elidedText(name, Qt::ElideRight, nameRoom) + (hasArrow ? arrow : QString());
        }
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

} // namespace

AIModelPicker::AIModelPicker(AIConfigManager *config, std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent), _config(config), _openSettings(std::move(openSettings))
{
    setObjectName(QStringLiteral("aiModelPicker"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The manager may be null; the picker then has no options and shows the configure button.
    if (_config)
        connect(_config, &AIConfigManager::changed, this, &AIModelPicker::_rebuild);
    _rebuild();
}

QString AIModelPicker::labelFor(const AIConfig &config, const QWidget *context)
{
    const QString model = config.modelName.trimmed();
    // The name is trimmed first, so one made only of spaces also gives the "Select Model..." text.
    if (model.isEmpty()) {
        const AppLocalizations *texts = AppLocalizations::of(context);
        return texts ? texts->aiSelectModelMenu() : QStringLiteral("Select Model...");
    }
    return modelPickerOptionLabel(model, config.provider);
}

void AIModelPicker::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        _rebuild();
}

void AIModelPicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only a build that found no localizations is repeated. If they are still not found, the flag
    // stays set and the next show tries again.
    if (_builtOutsideWindow)
        _rebuild();
}

void AIModelPicker::_rebuild()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _builtOutsideWindow = texts == nullptr;
    const SchemeColors scheme = SchemeColors::of(this);
    const QList<AIModelOption> options = _config ? _config->getCombinedModelOptions() : QList<AIModelOption>();
    // A rebuild can be set off by a pick from this very menu, while its action is still delivering
    // the signal. Deleting later lets that call finish first. The menu is a child of the picker
    // and goes with it.
    if (_picker)
        _picker->deleteLater();
    if (_configure)
        _configure->deleteLater();
    // Cleared at once, so that the accessors do not hand out a button already due for deletion and
    // only the kind built below is non-null.
    _picker = nullptr;
    _configure = nullptr;
    _menu = nullptr;
    const QString buttonRules = QStringLiteral("QToolButton { padding: 3px 6px; color: {primary}; border: none;"
                                               " border-radius: 6px; }"
                                               "QToolButton:hover { background: {primary/0.08}; }"
                                               "QToolButton::menu-indicator { image: none; width: 0; }");
    // This branch also takes the case of a null manager, whose list is empty; the code after it
    // can therefore use _config without another check.
    if (options.isEmpty()) {
        _configure = new QToolButton(this);
        _configure->setObjectName(QStringLiteral("configureModel"));
        _configure->setText(texts ? texts->configureModel() : QStringLiteral("Configure model"));
        _configure->setCursor(Qt::PointingHandCursor);
        _configure->setAutoRaise(true);
        ThemedStyle::set(_configure, buttonRules);
        connect(_configure, &QToolButton::clicked, this, [this] {
            if (_openSettings)
                _openSettings();
        });
        layout()->addWidget(_configure);
        return;
    }
    const AIConfig active = _config->currentConfig();
    _picker = new ModelPickerElidingButton(this);
    _picker->setObjectName(QStringLiteral("modelPicker"));
    _picker->setToolTip(texts ? texts->changeAiModel() : QStringLiteral("Change AI Model"));
    // The ending must match the arrow string in the button's paintEvent, which recognises it there
    // and keeps it when the name is cut. The style sheet hides the built-in menu indicator, so
    // this is the only arrow.
    _picker->setText(labelFor(active, this) + QStringLiteral(" ▾"));
    _picker->setPopupMode(QToolButton::InstantPopup);
    _picker->setAutoRaise(true);
    _picker->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(_picker, buttonRules);
    // Maximum lets the layout shrink the button below its size hint but not stretch it beyond; the
    // overridden minimumSizeHint sets the lower limit.
    _picker->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QFont font = _picker->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    _picker->setFont(font);

    _menu = new QMenu(_picker);
    _menu->setObjectName(QStringLiteral("modelPickerMenu"));
    const QIcon check = MaterialGlyphs::icon(MaterialGlyphs::Check, 16, scheme.primary);
    QPointer<AIConfigManager> manager(_config);
    for (const AIModelOption &option : options) {
        QAction *action = _menu->addAction(modelPickerOptionLabel(option.modelName, option.provider));
        // Provider and name must both match, because two providers can offer a model of the same
        // name and only one of them is in use.
        const bool isActive = option.provider == active.provider && option.modelName == active.modelName;
        action->setProperty("active", isActive);
        if (isActive) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            action->setIcon(check);
        }
        // The lambda holds its own copy of the configuration, since the list of options ends with
        // this function while the menu lives on.
        const AIConfig chosen = option.config;
        QPointer<QWidget> where(this);
        connect(action, &QAction::triggered, this,
                [manager, chosen, where] { modelPickerApply(manager, chosen, where); });
    }
    _menu->addSeparator();
    QAction *settings = _menu->addAction(texts ? texts->aiSettingsMenuEntry() : QStringLiteral("AI Settings..."));
    settings->setObjectName(QStringLiteral("settings"));
    settings->setData(QStringLiteral("settings"));
    connect(settings, &QAction::triggered, this, [this] {
        if (_openSettings)
            _openSettings();
    });
    _picker->setMenu(_menu);
    layout()->addWidget(_picker);
}
