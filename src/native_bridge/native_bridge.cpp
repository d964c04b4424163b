#include "native_bridge/native_bridge.h"

#include "core/utils/log_categories.h"
#include "native_bridge/native_bridge_api.h"
#include "native_bridge/native_bridge_error.h"
#include "native_bridge/native_bridge_wire.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace {

const QString kLibraryFile = QStringLiteral("libquorvel_native.so");

} // namespace

NativeBridge::NativeBridge(QObject *parent)
    : QObject(parent)
{
}

NativeBridge::~NativeBridge() = default;

QStringList NativeBridge::defaultLibraryPaths()
{
    QStringList paths;
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/quorvel/") + kLibraryFile;
#ifdef QUORVEL_NATIVE_BUILD_DIR
    paths << QStringLiteral(QUORVEL_NATIVE_BUILD_DIR "/") + kLibraryFile;
#endif
    return paths;
}

QString NativeBridge::_load()
{
    QString path = _libraryPath;
    if (path.isEmpty()) {
        const QStringList candidates = defaultLibraryPaths();
        for (const QString &candidate : candidates) {
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
        // None there: loading the first gives the loader's own text.
        if (path.isEmpty() && !candidates.isEmpty())
            path = candidates.first();
    }
    _library.setFileName(QFileInfo(path).absoluteFilePath());
    if (!_library.load())
        return _library.errorString();
    QString error;
    const std::optional<NativeBridgeWire> wire = NativeBridgeWire::fromExternalLibrary(_library, &error);
    if (!wire)
        return error;
    const int32_t libraryHash = wire->interfaceHash();
    if (libraryHash != quorvel_native_expected_interface_hash)
        return QStringLiteral("quorvel_native reports the interface hash %1 but these bindings were built for %2: "
                              "the bindings and the library are out of step")
            .arg(libraryHash)
            .arg(quorvel_native_expected_interface_hash);
    _api = std::make_unique<NativeBridgeApi>(*wire);
    return {};
}

QCoro::Task<> NativeBridge::init()
{
    if (_state != State::uninitialised)
        throw NativeBridgeError(NativeBridgeError::Kind::state,
                                QStringLiteral("NativeBridge.init has already been called for this window"));
    _state = State::initialising;
    QPointer<NativeBridge> self(this);
    QString error = _load();
    if (error.isEmpty()) {
        QString failure;
        try {
            co_await _api->initApp();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (!failure.isNull()) {
            error = QStringLiteral("quorvel_native failed to start: ") + failure;
            _api.reset();
        }
    }
    _loadError = error;
    _state = State::initialised;
    // Not fatal: tokenisation and local embeddings check isAvailable().
    if (!error.isEmpty())
        qCInfo(lcAi).noquote() << QStringLiteral("NativeBridge: quorvel_native not available: ") + error;
}

NativeBridgeApi &NativeBridge::_checkedApi() const
{
    if (_state != State::initialised)
        throw NativeBridgeError(NativeBridgeError::Kind::state,
                                QStringLiteral("NativeBridge has not been initialised: await NativeBridge.init "
                                               "before calling the native library"));
    if (!_api)
        throw NativeBridgeError(NativeBridgeError::Kind::general, _loadError);
    return *_api;
}

QCoro::Task<std::vector<NativeToken>> NativeBridge::analyzeJapanese(QString text)
{
    NativeBridgeApi &api = _checkedApi();
    co_return co_await api.analyzeJapanese(text);
}

QCoro::Task<> NativeBridge::initDictionaries(QString dictionaryPath)
{
    NativeBridgeApi &api = _checkedApi();
    co_await api.initDictionaries(dictionaryPath);
}

QCoro::Task<std::vector<float>> NativeBridge::embedTextLocal(QString modelPath, QString text, bool isQuery)
{
    NativeBridgeApi &api = _checkedApi();
    co_return co_await api.embedTextLocal(modelPath, text, isQuery);
}

QCoro::Task<std::vector<std::vector<float>>> NativeBridge::embedTextsLocal(QString modelPath, QStringList texts,
                                                                           bool isQuery)
{
    NativeBridgeApi &api = _checkedApi();
    co_return co_await api.embedTextsLocal(modelPath, texts, isQuery);
}
