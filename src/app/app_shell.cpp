#include "app/app_shell.h"

#include "app/window_context.h"
#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "features/settings/settings_screen.h"
#include "l10n/app_localizations.h"
#include "platform/method_channel.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

AppShell::AppShell(WindowContext &context, QString title, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _title(std::move(title))
    , _stack(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    connect(&context.themeManager(), &ThemeManager::themeIdChanged, this, &AppShell::_rebuild);
    connect(&context.uiSettingsManager(), &UISettingsManager::localeChanged, this, &AppShell::_rebuild);
    _rebuild();
}

void AppShell::setHome(QWidget *home)
{
    while (_stack->count() > 0) {
        QWidget *page = _stack->widget(0);
        _stack->removeWidget(page);
        page->deleteLater();
    }
    _stack->addWidget(home);
    _stack->setCurrentWidget(home);
}

void AppShell::push(QWidget *page)
{
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
}

void AppShell::pop()
{
    if (_stack->count() <= 1)
        return;
    QWidget *top = _stack->widget(_stack->count() - 1);
    _stack->removeWidget(top);
    top->deleteLater();
    _stack->setCurrentIndex(_stack->count() - 1);
}

void AppShell::replace(QWidget *page, QWidget *replacement)
{
    const int index = page ? _stack->indexOf(page) : -1;
    if (index < 0) {
        push(replacement);
        return;
    }
    const bool wasCurrent = _stack->currentIndex() == index;
    _stack->insertWidget(index, replacement);
    _stack->removeWidget(page);
    page->deleteLater();
    if (wasCurrent)
        _stack->setCurrentWidget(replacement);
}

QWidget *AppShell::currentPage() const
{
    return _stack->currentWidget();
}

int AppShell::pageCount() const
{
    return _stack->count();
}

namespace {

QCoro::Task<> showSettings(QPointer<QWidget> anchor, SettingsDependencies deps, int initialTabIndex)
{
    try {
        co_await SettingsScreen::show(anchor, deps, initialTabIndex);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to open settings: ") + QString::fromUtf8(e.what());
    }
}

} // namespace

void AppShell::openSettingsScreen(int initialTabIndex)
{
    QPointer<QWidget> anchor(window());
    const SettingsDependencies deps = _context.settingsDependencies();
    showSettings(anchor, deps, initialTabIndex);
}

WindowServices &AppShell::services() const
{
    return _context;
}

AppShell *AppShell::of(const QWidget *widget)
{
    for (QWidget *w = const_cast<QWidget *>(widget); w; w = w->parentWidget()) {
        if (auto *shell = qobject_cast<AppShell *>(w))
            return shell;
        // A dialog or overlay of the window: its window holds the shell as
        // a direct child.
        if (w->isWindow()) {
            if (auto *shell = w->findChild<AppShell *>(QString(), Qt::FindDirectChildrenOnly))
                return shell;
        }
    }
    return nullptr;
}

void AppShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The theme goes on the top-level window, which exists only once placed.
    _rebuild();
}

void AppShell::_rebuild()
{
    const QString themeId = _context.themeManager().themeId();
    if (window() != this) {
        // Applied while the shell was still a window of its own, the theme
        // left its palette, style sheet and font on the shell itself, and
        // those would hide the real window's from everything inside it.
        if (testAttribute(Qt::WA_SetPalette))
            setPalette(QPalette());
        if (!styleSheet().isEmpty())
            setStyleSheet(QString());
        if (testAttribute(Qt::WA_SetFont))
            setFont(QFont());
        // Likewise the texts: the window's, not the ones chosen then.
        AppLocalizations::attach(this, nullptr);
    }
    AppTheme::apply(this, AppTheme::forThemeId(themeId));
    const AppLocalizations *texts = nullptr;
    try {
        texts = &appLocalizationsForLanguage(_context.uiSettingsManager().languageCode(), QLocale::system());
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "Failed to load the app texts:" << e.what();
        texts = &AppLocalizations::english();
    }
    AppLocalizations::attach(window(), texts);
    if (window() != this && (window() != _textsWindow || texts != _announcedTexts)) {
        // Widgets look their texts up when told the language changed; a
        // language chosen in the settings applies at once, and widgets made
        // before the shell was placed in its window take the window's texts.
        _textsWindow = window();
        _announcedTexts = texts;
        // A widget may remove others while it retranslates.
        QList<QPointer<QWidget>> widgets;
        for (QWidget *widget : window()->findChildren<QWidget *>())
            widgets.append(widget);
        for (const QPointer<QWidget> &widget : widgets) {
            if (!widget)
                continue;
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(widget, &change);
        }
    }
    _applyTitle();
    emit rebuilt();
}

void AppShell::_applyTitle()
{
    if (_titleApplied && window() != this)
        return;
    MethodChannel *channel = _context.channels().windowControl;
    if (!channel) {
        window()->setWindowTitle(_title);
        return;
    }
    _titleApplied = true;
    QVariantMap arguments{{QStringLiteral("title"), _title}};
    [](QPointer<MethodChannel> channel, QVariantMap arguments) -> QCoro::Task<> {
        if (!channel)
            co_return;
        const QString method = QStringLiteral("setWindowTitle");
        const QVariant value(arguments);
        const MethodResult result = co_await channel->invokeMethod(method, value);
        if (result.isError())
            qCWarning(lcApp).noquote() << QStringLiteral("Failed to set the window title: ") + result.errorMessage;
    }(QPointer<MethodChannel>(channel), arguments);
}
