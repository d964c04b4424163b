#pragma once

#include "language/chinese/chinese_script_table.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

class ChineseScriptTableLoader;

class ChineseScriptConverterError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Maps traditional Chinese characters to simplified ones so that the text
// analyser, which only knows simplified Chinese, can segment traditional
// text: it segments the proxy and cuts the tokens out of the original at the
// same offsets. Not meant to convert text for display.
//
// Until ensureLoaded() has completed the proxy is the text itself. The table
// is parsed once per process and shared by every window's converter.
class ChineseScriptConverter : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kTablePath = ":/assets/infra/opencc_t2s_characters.txt";

    explicit ChineseScriptConverter(QObject *parent = nullptr);
    // Another table file and loader (tests).
    ChineseScriptConverter(const QString &tablePath, ChineseScriptTableLoader &loader,
                           QObject *parent = nullptr);

    // Completes when the table is loaded; throws ChineseScriptConverterError
    // when the file cannot be read or parsed (the table stays empty).
    QCoro::Task<> ensureLoaded();

    // Same length and offsets as the input: one character in, one out.
    QString toSimplifiedProxy(const QString &text) const;

    bool isLoaded() const { return _loaded; }
    bool isLoading() const { return _loading; }
    const ChineseScriptTable &table() const { return *_table; }

private:
    QString _tablePath;
    ChineseScriptTableLoader &_loader;
    std::shared_ptr<const ChineseScriptTable> _table;
    bool _loaded = false;
    bool _loading = false;
};
