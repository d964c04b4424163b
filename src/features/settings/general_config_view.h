#pragma once

#include "core/utils/write_failure.h"
#include "features/settings/settings_dependencies.h"
#include "services/mobi_conversion_choice.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QComboBox;
class QLabel;

// The general page: automatic cloud sync, what to do with MOBI files, and
// the program's version. A choice that cannot be saved is told on the page,
// and the controls show the values in force again.
class GeneralConfigView : public QWidget
{
    Q_OBJECT
public:
    GeneralConfigView(SettingsDependencies deps, bool isMobile, QWidget *parent = nullptr);

    // "1.4.2+37" for version 1.4.2 build 37; empty when unknown.
    QString versionText() const { return _versionText; }

private:
    QCoro::Task<> _setAutoCloudSync(bool value);
    QCoro::Task<> _setMobiChoice(MobiConversionChoice choice);
    void _showValuesInForce(const WriteFailure &failure);

    SettingsDependencies _deps;
    bool _autoCloudSync = false;
    MobiConversionChoice _mobiConversionChoice = MobiConversionChoice::ask;
    QString _versionText;
    QCheckBox *_autoSwitch = nullptr;
    QComboBox *_mobi = nullptr;
    QLabel *_version = nullptr;
};
