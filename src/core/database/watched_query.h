#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class AppDatabase;

// The signal side of a watched read. A watched read re-runs its select after
// every write made through its AppDatabase to a table it reads (after commit
// when the write was inside a transaction) and then emits updated().
class WatchedQueryBase : public QObject
{
    Q_OBJECT
public:
    WatchedQueryBase(AppDatabase *database, QSet<QString> readsFrom);

    const QSet<QString> &readsFrom() const { return _readsFrom; }

signals:
    void updated();

protected:
    virtual void refresh() = 0;

private:
    void onTablesUpdated(const QSet<QString> &tables);

    QSet<QString> _readsFrom;
};

// A watched read with its current result. listen() delivers the current
// result at once and every later one.
template <class T>
class WatchedQuery : public WatchedQueryBase
{
public:
    WatchedQuery(AppDatabase *database, QSet<QString> readsFrom, std::function<T()> run)
        : WatchedQueryBase(database, std::move(readsFrom))
        , _run(std::move(run))
        , _value(_run())
    {
    }

    const T &value() const { return _value; }

    // Calls listener with the current result now, and after each refresh
    // while context lives.
    QMetaObject::Connection listen(QObject *context, std::function<void(const T &)> listener)
    {
        listener(_value);
        return connect(this, &WatchedQueryBase::updated, context, [this, listener] { listener(_value); });
    }

protected:
    void refresh() override
    {
        _value = _run();
        emit updated();
    }

private:
    std::function<T()> _run;
    T _value;
};
