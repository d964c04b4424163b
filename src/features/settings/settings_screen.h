#pragma once

#include "services/settings_tab.h"

#include "features/settings/settings_dependencies.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QListWidget;
class QScrollArea;
class QToolButton;

// The settings screen: seven pages in a fixed order (the index is the tab
// index callers use). In a wide window it is a dialog with a side list; in a
// narrow one (taller than wide) a full page with a chip strip.
class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    enum Tab { general = 0, ui = 1, tts = 2, ai = 3, dictionary = 4, account = 5, about = 6 };
    static_assert(int(ai) == SettingsTab::ai && int(about) == SettingsTab::about);
    static constexpr int tabCount = 7;

    // Opens the screen over the context's window; completes when it closes.
    static QCoro::Task<> show(QWidget *context, SettingsDependencies deps, int initialTabIndex = 0,
                              std::optional<QString> autoOpenPromptManagerForId = std::nullopt);

    using QWidget::show;

    SettingsScreen(SettingsDependencies deps, bool isMobile, int initialTabIndex = 0,
                   std::optional<QString> autoOpenPromptManagerForId = std::nullopt, QWidget *parent = nullptr);

    bool isMobile() const { return _isMobile; }
    int selectedIndex() const { return _selectedIndex; }
    void setSelectedIndex(int index);
    QWidget *currentPage() const { return _page; }
    QString tabLabel(int index) const;
    bool showScrollArrow() const { return _showScrollArrow; }

    // The arrow rule of the chip strip: more to scroll and not within 5
    // pixels of the end.
    static bool scrollArrowWanted(int maximum, int offset) { return maximum > 0 && offset < maximum - 5; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _buildDesktop();
    void _buildMobile();
    void _showPage();
    void _updateScrollArrow();
    void _placeArrow();

    SettingsDependencies _deps;
    bool _isMobile;
    int _selectedIndex;
    std::optional<QString> _autoOpenPromptManagerForId;
    bool _showScrollArrow = false;

    QListWidget *_sideList = nullptr;
    QLabel *_pageTitle = nullptr;
    QScrollArea *_pageScroll = nullptr;
    QPointer<QWidget> _page;
    QScrollArea *_chipScroll = nullptr;
    QList<class QPushButton *> _chips;
    QWidget *_arrow = nullptr;
};
