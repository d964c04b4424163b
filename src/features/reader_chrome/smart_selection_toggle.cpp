/*
 * Flips the stored smart selection setting as a coroutine, in a fixed order: prepare the tokenizer
 * if needed, store, then tell the user. The host may be destroyed during the wait and is checked
 * again afterwards, but the settings are held by reference and must outlive the call.
 */
#include "features/reader_chrome/smart_selection_toggle.h"

#include "core/utils/log_categories.h"
#include "reader_stores/reader_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/setting_save_failure.h"

#include <QFont>

#include <exception>

QCoro::Task<bool> SmartSelectionToggle::toggle(QPointer<QWidget> host, ReaderSettingsManager &settings,
                                               bool requiresTokenizer,
                                               std::function<QCoro::Task<bool>()> ensureTokenizer)
{
    const bool next = !settings.smartSelectionEnabled();
    if (next && requiresTokenizer) {
        // Stays false when no ensureTokenizer was given or when it throws, so both end like a
        // plain "not available".
        bool ready = false;
        QString failure;
        try {
            if (ensureTokenizer) {
                QCoro::Task<bool> ensuring = ensureTokenizer();
                ready = co_await ensuring;
            }
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // A host lost during the wait ends the toggle before anything is stored.
        if (!host)
            co_return false;
        // Without the tokenizer the setting stays as it was, silently.
        if (!ready) {
            if (!failure.isEmpty())
                qCWarning(lcReader).noquote() << QStringLiteral("Failed to prepare the Japanese tokenizer: ") + failure;
            co_return false;
        }
    }
    // An empty answer means the value was stored.
    if (const std::optional<WriteFailure> failure = settings.setSmartSelection(next)) {
        // The switch stays as stored; the notice says why.
        SettingSaveFailure::tell(host, *failure);
        co_return false;
    }
    // The setting has changed by now, so the answer is true even with nobody left to notify.
    if (!host)
        co_return true;
    if (CopyableSnackBar *current = CopyableSnackBar::current(host))
        current->dismiss();
    // Fixed texts, the same in every interface language.
    CopyableSnackBar *notice =
        CopyableSnackBar::show(host, next ? QStringLiteral("磁吸選詞已開啟") : QStringLiteral("磁吸選詞已關閉"),
                               std::nullopt, false);
    if (notice) {
        notice->setObjectName(QStringLiteral("magnetNotice"));
        QFont font = notice->font();
        font.setPixelSize(14);
        notice->setFont(font);
        notice->setBarWidthAndDuration(kNoticeWidth, kNoticeMs);
    }
    co_return true;
}
