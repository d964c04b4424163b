#pragma once

#include "language/dictionary/dictionary_types.h"

#include <QDialog>
#include <QHash>
#include <QList>

#include <functional>

#include <qcoro/qcorotask.h>

#include <optional>

class DictionaryManager;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The dictionaries of one language: download, delete, progress, and a
// checkbox that takes an installed dictionary into look-ups. Each row follows
// its dictionary's progress notifier, so a download started elsewhere shows
// at once; rows have no click action of their own.
//
// Result: true when a download it started finished and closeWhenReady is
// set, false from the close button, none when dismissed otherwise. A closed
// dialog leaves a running download to the manager.
class DictionaryOptionsDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr quint32 accentColor = 0xFFDAA520;
    static constexpr quint32 deleteColor = 0xFFFF5252;
    static constexpr quint32 unavailableColor = 0xFFFFAB40;

    DictionaryOptionsDialog(DictionaryManager &manager, DetectedLanguage language, bool closeWhenReady,
                            QWidget *parent = nullptr);

    // Shows the dialog modally and answers its result.
    static QCoro::Task<std::optional<bool>> show(QWidget *parent, DictionaryManager &manager,
                                                 DetectedLanguage language, bool closeWhenReady);
    using QWidget::show;

    DetectedLanguage language() const { return _language; }
    bool closeWhenReady() const { return _closeWhenReady; }
    bool isLoading() const { return _loading; }
    std::optional<bool> result() const { return _result; }
    const QList<AppDictionary> &dictionaries() const { return _dictionaries; }

    // Asks before deleting; tests answer instead of the user.
    std::function<QCoro::Task<bool>(const AppDictionary &)> confirmDelete;

    QCoro::Task<> _loadData();
    QCoro::Task<> _loadDownloadedStates();
    QCoro::Task<> _startDownload(AppDictionary dictionary);
    QCoro::Task<> _deleteDict(AppDictionary dictionary);
    QCoro::Task<> _toggleEnabled(AppDictionary dictionary, bool value);

signals:
    // The rows were rebuilt (after a load or a progress change).
    void rebuilt();

protected:
    void reject() override;

private:
    void _rebuild();
    void _rebuildRow(const QString &id);
    QWidget *_buildRow(const AppDictionary &dictionary);
    QWidget *_buildNoDictionariesPlaceholder();
    void _finish(std::optional<bool> result);
    QCoro::Task<bool> _askDelete(const AppDictionary &dictionary);

    DictionaryManager &_manager;
    DetectedLanguage _language;
    bool _closeWhenReady;
    bool _loading = true;
    QHash<QString, bool> _downloaded;
    QHash<QString, bool> _enabled;
    QList<AppDictionary> _dictionaries;
    std::optional<bool> _result;

    QVBoxLayout *_body = nullptr;
    QHash<QString, QWidget *> _rowSlots;
};
