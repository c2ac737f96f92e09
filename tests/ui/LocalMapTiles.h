#pragma once
// What the map window's tests need of the browser engine: the settings it runs under here, a
// tile server on the loopback interface in place of the map service, and script run in the
// page with its answer.

#include <memory>

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "common/QtApp.h"
#include "ui/GoogleMapDlgWeb.h"

namespace test_ui {

// WebEngine runs as root here and without a GPU; the tests set what it needs, nothing else.
inline void PrepareWebEngine() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    testing_qt::App();
}

// The map service's tiles as the tests know them.
inline MapTileSource DefaultMapTiles() {
    return {QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"), QString()};
}

// A tile server on the loopback interface: every request gets a tile of land with a street
// cross through it, the street names written on it and a thin border, so the map shows
// where one tile meets the next.
class LocalTiles {
public:
    LocalTiles() {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(QColor(232, 228, 218));
        QPainter p(&tile);
        p.setPen(QPen(QColor(210, 204, 190), 1));
        p.drawRect(0, 0, 255, 255);
        p.setPen(QPen(QColor(255, 255, 255), 8));
        p.drawLine(0, 128, 256, 128);
        p.drawLine(128, 0, 128, 256);
        p.setPen(QColor(120, 110, 100));
        p.drawText(QRect(136, 100, 112, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Test Road"));
        p.end();
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    ++m_served;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    MapTileSource Source() const {
        return {QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_server.serverPort()),
                QStringLiteral("test tiles")};
    }
    int Served() const { return m_served; }

private:
    QTcpServer m_server;
    QByteArray m_png;
    int m_served = 0;
};

// Runs a script in the page and gives its result (an empty one if the page has not answered in
// 20 s). On a loaded machine the answer may come after that: it goes into a block the callback
// shares, never into this function's frame, which by then belongs to other calls.
inline QVariant Js(QWebEnginePage* page, const QString& script) {
    struct Answer {
        QVariant value;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
    });
    testing_qt::ProcessUntil([&] { return answer->done; }, 20000);
    return answer->value;
}

inline bool WaitJs(QWebEnginePage* page, const QString& condition, int timeoutMs = 20000) {
    return testing_qt::ProcessUntil([&] { return Js(page, condition).toBool(); }, timeoutMs);
}

// The result of a script that gives a value, asked again until the page has answered; an empty
// one if it has not in `timeoutMs`.
inline QVariant JsAnswer(QWebEnginePage* page, const QString& script, int timeoutMs = 60000) {
    QVariant value;
    testing_qt::ProcessUntil([&] { return (value = Js(page, script)).isValid(); }, timeoutMs);
    return value;
}

}  // namespace test_ui
