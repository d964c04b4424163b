#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <optional>

class BookService;
class SignedInAccount;
class FancyProgressBar;
class QLabel;

// The account's quotas in a compact card: storage, books, database, AI
// credits, text vectorisation credits and translation characters, each a
// label, a used-of-limit text and a bar that turns orange above 60 % and red
// above 85 %. Signed out, a hint to sign in takes its place. It draws the
// book service's figures as they are and follows both services' changes.
class AccountEnergyBar : public QFrame
{
    Q_OBJECT
public:
    enum Row { storageRow, booksRow, databaseRow, aiCreditsRow, embeddingRow, translationRow, rowCount };

    static inline const QColor redAccent{0xFF, 0x52, 0x52};
    static inline const QColor orangeAccent{0xFF, 0xAB, 0x40};

    // account: the account service in the program (its changes rebuild the
    // card); any account in tools and tests.
    AccountEnergyBar(BookService *bookService, SignedInAccount *account, QWidget *parent = nullptr);

    bool isSignedOutHint() const { return _signedOutHint; }
    QString rowLabel(Row row) const;
    QString rowValue(Row row) const;
    FancyProgressBar *rowBar(Row row) const;
    QLabel *hintLabel() const { return _hint; }

    // none when the limit is 0; otherwise used ÷ limit clamped to 0..1.
    static std::optional<double> fraction(qint64 used, qint64 limit);
    // The base colour, orange above 0.6, red above 0.85.
    static QColor barColor(const QColor &base, std::optional<double> fraction);
    // "0.1/50.0 MB": used rounded up to a tenth of a MiB, the limit as it is.
    static QString _formatStoragePairMB(qint64 usedBytes, qint64 limitBytes);

    void rebuild();

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildCompactMetricRow(const QColor &barColour, std::optional<double> fraction, int icon,
                                    const QColor &iconColour, const QString &value, const QString &label);
    QString _quotaText(qint64 used, qint64 limit, qint64 usedWeek, qint64 limitWeek, const QString &unit) const;

    BookService *_bookService;
    SignedInAccount *_account;
    bool _signedOutHint = false;
    QWidget *_content = nullptr;
    QLabel *_hint = nullptr;
    QLabel *_labels[rowCount] = {};
    QLabel *_values[rowCount] = {};
    FancyProgressBar *_bars[rowCount] = {};
};
