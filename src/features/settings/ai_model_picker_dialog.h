#pragma once

#include "services/ai_config.h"

#include <QDialog>
#include <QList>

class AIConfigManager;
class AIConfigView;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class ProgressSpinner;

// The model picker of the AI settings page: provider tabs (configured ones
// first; the others faded and not selectable) over the chosen provider's
// models. Choosing a row makes it the active model and closes the picker.
// The tab choice, the fetched lists and their loading marks belong to the
// page, so the picker redraws whenever the page or the AI configuration
// changes.
class AIModelPickerDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int dialogWidth = 420;
    static constexpr int listHeight = 200;
    // The model the picker recommends with a star.
    static const QString recommendedGoogleModel;

    // What the list shows for the chosen tab.
    enum class ListState { notConfigured, loading, empty, models };

    AIModelPickerDialog(AIConfigView &view, AIConfigManager &config, QWidget *parent = nullptr);

    // Providers in tab order: configured first, then the rest, each in
    // provider order.
    QList<AIProvider> tabOrder() const;
    ListState listState() const { return _state; }
    // The options of the chosen tab as the rows show them.
    QList<AIModelOption> shownOptions() const { return _options; }
    QPushButton *tab(AIProvider provider) const;
    QToolButton *refreshButton() const { return _refresh; }
    QPushButton *fetchButton() const { return _fetch; }
    // The row of a model, if shown.
    QPushButton *row(const QString &modelName) const;

    void chooseOption(const AIModelOption &option);

private:
    void _rebuild();
    void _rebuildTabs();
    void _rebuildList();

    AIConfigView &_view;
    AIConfigManager &_config;
    ListState _state = ListState::notConfigured;
    QList<AIModelOption> _options;

    QToolButton *_refresh = nullptr;
    ProgressSpinner *_refreshSpinner = nullptr;
    QWidget *_tabStrip = nullptr;
    QScrollArea *_tabScroll = nullptr;
    QList<QPushButton *> _tabs;
    QWidget *_listHost = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QPushButton *_fetch = nullptr;
    QList<QPushButton *> _rows;
};
