#pragma once

#include "features/settings/settings_dependencies.h"

#include <QList>
#include <QPair>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;

// The reading region of the signed-in user (the day boundary of reading
// statistics), read from and saved to the back end's reading profile.
//   loading ──▶ idle ──choice──▶ saving ──▶ idle
class ReadingRegionCard : public QWidget
{
    Q_OBJECT
public:
    // The 50 offered countries (code, name), in the order shown.
    static const QList<QPair<QString, QString>> &countries();

    ReadingRegionCard(SettingsDependencies deps, QWidget *parent = nullptr);

    QString countryCode() const { return _countryCode; }
    bool isLoading() const { return _loading; }
    bool isSaving() const { return _saving; }
    // Picks an entry of the drop-down as the user would ("" is automatic).
    void choose(const QString &code);

private:
    QCoro::Task<> _load();
    QCoro::Task<> _save(QString code);
    void _refresh();
    QUrl _profileUrl() const;

    SettingsDependencies _deps;
    QString _countryCode;
    bool _loading = true;
    bool _saving = false;
    QComboBox *_combo = nullptr;
    QWidget *_savingIndicator = nullptr;
};
