# Precompiled headers: Qt, the standard library, QCoro and nlohmann/json (and
# GoogleTest for the tests) are parsed once per kind of target instead of once
# per translation unit. On two cores a fresh build spends about a third of a
# test batch's compile time on these headers.
#
# Off by default: a precompiled header names the build folder, so objects
# compiled with it are not shared through ccache between checkouts (and
# ccache caches them only with sloppiness pch_defines,time_macros). CI, which
# builds from a fresh clone with an empty cache, turns it on (.ci/run).
option(QUORVEL_PRECOMPILE_HEADERS "Precompile the common Qt, standard library and test headers" OFF)

set(QUORVEL_PCH_COMMON_HEADERS
  <algorithm> <chrono> <cmath> <exception> <functional> <map> <memory> <optional>
  <stdexcept> <utility> <vector>
  <QApplication> <QByteArray> <QColor> <QDateTime> <QDialog> <QDir> <QEvent> <QFile>
  <QFileInfo> <QFrame> <QFuture> <QHBoxLayout> <QHash> <QLabel> <QLineEdit> <QList>
  <QMouseEvent> <QObject> <QPainter> <QPainterPath> <QPointer> <QPushButton>
  <QRegularExpression> <QScrollArea> <QScrollBar> <QSet> <QString> <QStringList> <QTimer>
  <QToolButton> <QVBoxLayout> <QWidget> <QtConcurrent/QtConcurrentRun>
  <nlohmann/json.hpp> <qcoro/qcorotask.h> <qcoro/qcorofuture.h>)
set(QUORVEL_PCH_TEST_HEADERS ${QUORVEL_PCH_COMMON_HEADERS}
  <QSignalSpy> <QTemporaryDir> <QTest> <gmock/gmock.h> <gtest/gtest.h>)

# quorvel_precompile_headers(<target> COMMON|TEST): <target> builds its own
# precompiled header of the given kind.
function(quorvel_precompile_headers target kind)
  if(QUORVEL_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${QUORVEL_PCH_${kind}_HEADERS})
    # A header GCC cannot use is parsed as text again: say so in the log.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# quorvel_reuse_precompiled_headers(<target> <owner>): <target> uses the
# header <owner> built, which needs the same optimisation and code options
# (the test programs among themselves, the tools among themselves).
function(quorvel_reuse_precompiled_headers target owner)
  if(QUORVEL_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${owner})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()
