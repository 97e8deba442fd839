/*
 * Start builds a throwaway certificate authority and a server certificate signed by it, sets up an
 * HTTPS server with them, makes the authority trusted by the whole process, and only then listens.
 * Each connection goes to Serve, which gathers the request and answers as Mode says at that
 * moment, so a test can change Mode and Body between requests. Address needs a Start that
 * succeeded. Answers come from the thread's event loop, so a client that blocks this thread
 * without running events gets none. Destruction puts the earlier default TLS configuration back.
 */
#pragma once
// An HTTPS server on the loopback interface for the version check's tests. Its certificate comes from a
// certificate authority made for the test with openssl; while the server lives, the process's default
// TLS configuration also trusts that authority, so clients keep their normal certificate checks.
#include "TestSupport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <memory>
#include <string>

namespace vell::test {

class TlsTestServer {
public:
    // NotFound answers 404, Silent accepts the connection and never answers, Huge sends 1 MiB.
    enum class TMode { Answer, Silent, Huge, NotFound };

    TlsTestServer() = default;
    ~TlsTestServer() {
        // FServer is made shortly before FSaved is filled, with no return between them. If Start
        // gave up earlier, FSaved is still a blank configuration and must not become the default.
        if (FServer) QSslConfiguration::setDefaultConfiguration(FSaved);
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    // Empty when the server is up, else why not (to skip the test with).
    std::string Start() {
        if (!QSslSocket::supportsSsl() || !HaveTool("openssl")) return "no TLS support here";
        // Clients compare the host they asked for with this name. The signing step reads it
        // through -extfile, as it does not take extensions from the request by default.
        WriteFileBytes(FDir.File("ext"), "subjectAltName=DNS:localhost\n");
        int status = 0;
        // Three steps joined by &&, so the first failure ends the chain and gives the status.
        // RunCommand returns standard output alone, hence 2>&1 to get openssl's messages into the
        // log.
        const std::string log =
            RunCommand("cd '" + FDir.Path() +
                           "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                           "-keyout ca.key -out ca.pem -days 2 -subj /CN=VellTestCA 2>&1 && "
                           "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                           "-keyout srv.key -out srv.csr -subj /CN=localhost 2>&1 && "
                           "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                           "-out srv.pem -days 2 -extfile ext 2>&1",
                       &status);
        if (status != 0) return "openssl failed: " + log;
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(Path("ca.pem"));
        QFile keyFile(Path("srv.key"));
        if (ca.size() != 1 || !keyFile.open(QIODevice::ReadOnly)) return "no test certificates";
        QSslConfiguration server;
        server.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
        server.setLocalCertificateChain(QSslCertificate::fromPath(Path("srv.pem")));
        // Clients are not asked for a certificate of their own.
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
        FServer = std::make_unique<QSslServer>();
        FServer->setSslConfiguration(server);
        QObject::connect(FServer.get(), &QSslServer::pendingConnectionAvailable, FServer.get(), [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it gives null.
            while (QTcpSocket* socket = FServer->nextPendingConnection())
                Serve(socket);
        });
        FSaved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration client = FSaved;
        client.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(client);
        // No port is given, so the system picks a free one and test programs can run side by side.
        if (!FServer->listen(QHostAddress::LocalHost)) return "cannot listen on the loopback interface";
        return {};
    }

    // "https://localhost:<port>".
    QString Address(const char* host = "localhost") const {
        return QStringLiteral("https://%1:%2").arg(QLatin1String(host)).arg(FServer->serverPort());
    }

    TMode Mode = TMode::Answer;
    QByteArray Body = "[Shareware]\r\nVellumar=1.00.00\r\nVellBrowser=1.00.00\r\n";
    // The request target of the last answered request ("/files/version.txt?t=...").
    QByteArray Target;
    // Counts connections as they are accepted, so one that Silent leaves unanswered counts too.
    int Requests = 0;

private:
    QString Path(const char* name) const { return QString::fromStdString(FDir.File(name)); }

    void Serve(QTcpSocket* socket) {
        ++Requests;
        // A request may come in several pieces. The handler shares this buffer and it goes away
        // with the socket's connections.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n") || Mode == TMode::Silent) return;
            // "GET /a?t=1 HTTP/1.1" splits into three parts, and part 1 is "/a?t=1".
            Target = request->left(request->indexOf("\r\n")).split(' ').value(1);
            QByteArray body = Body;
            QByteArray status = "200 OK";
            if (Mode == TMode::Huge) body = QByteArray(1024 * 1024, 'x');
            if (Mode == TMode::NotFound) {
                status = "404 Not Found";
                body = "<html>gone</html>";
            }
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the pending bytes are written, so the 1 MiB body is not cut short.
            socket->disconnectFromHost();
        });
    }

    TempDir FDir;
    QSslConfiguration FSaved;
    std::unique_ptr<QSslServer> FServer;
};

} // namespace vell::test
