/*
 * Holds the character table of one converter and fetches it through a loader. _table starts as a
 * shared empty table, not as null, so toSimplifiedProxy works before, during and after a load;
 * ensureLoaded puts the parsed table in its place.
 */
#include "language/chinese/chinese_script_converter.h"

#include "language/chinese/chinese_script_table_loader.h"

#include <QPointer>

namespace {

std::shared_ptr<const ChineseScriptTable> emptyTable()
{
    static const auto table = std::make_shared<const ChineseScriptTable>();
    return table;
}

} // namespace

ChineseScriptConverter::ChineseScriptConverter(QObject *parent)
    : ChineseScriptConverter(QString::fromLatin1(kTablePath), ChineseScriptTableLoader::shared(), parent)
{
}

ChineseScriptConverter::ChineseScriptConverter(const QString &tablePath, ChineseScriptTableLoader &loader,
                                               QObject *parent)
    : QObject(parent)
    , _tablePath(tablePath)
    , _loader(loader)
    , _table(emptyTable())
{
}

QCoro::Task<> ChineseScriptConverter::ensureLoaded()
{
    if (_loaded)
        co_return;
    // The converter may be destroyed during the await, so this guard is tested before any member
    // is used again.
    QPointer<ChineseScriptConverter> self(this);
    const QString path = _tablePath;
    _loading = true;
    const ChineseScriptTableLoader::Result result = co_await _loader.load(path);
    if (!self)
        co_return;
    // Cleared before the throw, so that isLoading() is false after a failure too.
    _loading = false;
    if (!result.table)
        throw ChineseScriptConverterError(result.error.toStdString());
    _table = result.table;
    _loaded = true;
}

QString ChineseScriptConverter::toSimplifiedProxy(const QString &text) const
{
    return _table->toSimplifiedProxy(text);
}
