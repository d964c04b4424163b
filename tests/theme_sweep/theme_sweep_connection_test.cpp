// The connection graph in each theme, opened in it and after a live switch
// of its window: its painted labels, the hover card of a title with its icon
// buttons under the mouse, and the connection dialog (title, relation pill,
// occurrence tiles and its outlined buttons).
#include "theme_sweep/sweep_stages.h"

#include "book_mentions/resource_world.h"
#include "core/theme/app_theme.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_graph_screen.h"
#include "features/book_mentions/connection_management_dialog.h"
#include "features/books/book_service.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ThemeSweepConnections : ResourceWorld
{
    FakeClock clock{QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC)};
    FakeTimerSource timers{clock};

    void addBook(const QString &uuid, const QString &title)
    {
        db.addBook(BooksCompanion::insert(uuid, title, docs.root() + QStringLiteral("/") + uuid + QStringLiteral(".epub"),
                                          QStringLiteral("epub"), {.userId = QStringLiteral("guest")}));
    }

    // A chapter of the book that mentions each title once.
    void mention(const QString &bookUuid, const QStringList &titles)
    {
        QList<BookMentionRecord> records;
        for (int at = 0; at < titles.size(); ++at) {
            BookMentionRecord r;
            r.paragraphNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(at);
            r.end = int(titles[at].size());
            r.title = titles[at];
            r.detectedAt = clock.now().addDays(-3);
            records << r;
        }
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            QStringLiteral("r-") + bookUuid, bookUuid, QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("book_mentions"),
            {.userId = QStringLiteral("guest"), .resourceValue = BookMentionRecord::listToJsonText(records)}));
    }
};

// The graph paints its labels itself, so the sweep's text check does not see
// them: each label is read from the painted graph, at rest and with a node
// under the mouse (its label and its neighbour's). Read at a zoom where a
// person reads them: the two nodes drawn close and the view fitted round
// them (twice the size); the small glyphs of a far zoom never show their
// ink whole.
void sweepGraphLabels(ContrastSweep &sweep, BookConnectionGraph *graph, const QString &stage)
{
    BookConnectionGraphModel &model = graph->model();
    const QPointF centre(BookConnectionGraphModel::kWorldSize / 2, BookConnectionGraphModel::kWorldSize / 2);
    for (auto &node : model.nodes()) {
        node.position = centre + QPointF(node.isBook() ? -80 : 80, 0);
        node.velocity = QPointF();
    }
    graph->setFitIn(false);
    graph->setFitIn(true);
    const auto labelArea = [&](int index) {
        const auto &node = model.nodes()[size_t(index)];
        const double below = node.position.y() + model.radius(index) + 5;
        const QRectF world(node.position.x() - BookConnectionGraph::kLabelWidth / 2, below,
                           BookConnectionGraph::kLabelWidth, 12);
        return graph->viewTransform().mapRect(world).toAlignedRect() & graph->rect();
    };
    const auto read = [&](const QString &state) {
        const QImage image = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int i = 0; i < int(model.nodes().size()); ++i) {
            // Both nodes are drawn with their labels in either state: the
            // hovered one and its neighbour.
            const QString id = model.nodes()[size_t(i)].id;
            const QRect area = labelArea(i);
            if (area.height() < 6)
                continue;
            const sweep::InkOnFill label = sweep::inkOnFill(image, area);
            ++sweep.checkedTexts;
            if (label.ratio < 4.5 * 0.95)
                sweep.failures << QStringLiteral("%1/%2 | %3 | %4 | painted label contrast %5:1 below 4.5:1 on %6")
                                      .arg(stage, state, id, ContrastSweep::widgetPath(graph))
                                      .arg(label.ratio, 0, 'f', 2)
                                      .arg(QColor(label.fill).name());
        }
    };
    read(QStringLiteral("rest"));
    const QPointF at =
        graph->viewTransform().map(model.nodes()[size_t(model.indexOf(QStringLiteral("mention:dune")))].position);
    QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &move);
    if (graph->hoveredNodeId() != u"mention:dune")
        ADD_FAILURE() << stage.toStdString() << ": the title's node is not under the mouse";
    read(QStringLiteral("hovered"));
    const QPointF away(2, 2);
    QMouseEvent leave(QEvent::MouseMove, away, graph->mapToGlobal(away), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &leave);
}

TEST_F(ThemeSweepConnections, LabelsHoverCardAndConnectionDialogInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("『Dune』")});
    db.saveMentionedBookRecommendation(QStringLiteral("guest"), QStringLiteral("dune"), QStringLiteral("Dune"),
                                       QStringLiteral("{\"score\": 2} A classic."));
    BookService books(db, docs.root(), &timers);
    BookResourceDialogServices services = dialogServices();
    services.mentions.currentUserId = [] { return QStringLiteral("guest"); };
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("connection/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            AppTheme::apply(host.get(), AppTheme::forThemeId(switched ? sweep::switchedFrom(themeId) : themeId));
            host->setAutoFillBackground(true);
            auto screen = std::make_unique<BookConnectionGraphScreen>(services, &books, timers, clock, host.get());
            screen->resize(host->size());
            screen->show();
            QCoreApplication::processEvents();
            const BookConnectionGraphModel &model = screen->graph()->model();
            ASSERT_GE(model.indexOf(QStringLiteral("mention:dune")), 0) << stage.toStdString();
            const auto source = model.nodes()[size_t(model.indexOf(QStringLiteral("book:a")))];
            const auto target = model.nodes()[size_t(model.indexOf(QStringLiteral("mention:dune")))];
            auto dialog = std::make_unique<ConnectionManagementDialog>(services, source, target, screen->contextLoader(),
                                                                       host.get());
            dialog->show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded(); }, 5000)) << stage.toStdString();
            screen->hide();
            if (switched)
                AppTheme::apply(host.get(), AppTheme::forThemeId(themeId));
            sweep::stage(sweep, themeId, stage + QStringLiteral("/dialog"));
            dialog.reset();
            screen->show();
            sweepGraphLabels(sweep, screen->graph(), stage + QStringLiteral("/graph-labels"));
            screen->showTooltipFor(QStringLiteral("mention:dune"));
            ASSERT_NE(screen->tooltipCard(), nullptr);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/hover-card"));
            sweep::hoverIconButtons(sweep, screen->tooltipCard(),
                                    stage + QStringLiteral("/hover-card-buttons-hovered"));
            screen.reset();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace
