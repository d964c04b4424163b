/*
 * Builds a placeholder settings page with the caller's object name and one fixed note that the
 * settings are not available.
 */
#include "features/settings/hosted_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"

#include <QLabel>
#include <QVBoxLayout>

HostedConfigView::HostedConfigView(const QString &objectName, const QString &title, bool isMobile, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    // The title appears only in the mobile layout; otherwise the parameter goes unused.
    if (isMobile) {
        auto *heading = new QLabel(title, this);
        heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
        layout->addWidget(heading);
        layout->addSpacing(16);
    }
    auto *note = new QLabel(QStringLiteral("These settings are not available in this version."), this);
    note->setWordWrap(true);
    ThemedStyle::set(note, QStringLiteral("color: {onSurfaceVariant};"));
    layout->addWidget(note);
    // Takes up the spare height, keeping the text at the top.
    layout->addStretch(1);
}
