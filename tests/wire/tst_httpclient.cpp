#include <tests/support/HttpTest.h>
#include <tests/support/Literals.h>
#include <tests/support/ProcessState.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmora::Tests;
using Velmora::Tests::ProcessState::descriptors;

namespace {

using Segments = QList<QByteArray>;

/// A piece of a reply, and whether it is a piece of the body.
struct Piece
{
    QByteArray bytes;
    bool isBody;
};
using Pieces = QList<Piece>;

QByteArray whole(const Pieces& pieces)
{
    QByteArray result;
    for (const Piece& piece : pieces)
        result += piece.bytes;
    return result;
}

/// What the first @p size bytes of a reply hold of its body.
QByteArray bodyWithin(const Pieces& pieces, int size)
{
    QByteArray result;
    for (const Piece& piece : pieces) {
        if (piece.isBody)
            result += piece.bytes.left(size);
        size -= qMin(size, static_cast<int>(piece.bytes.size()));
    }
    return result;
}

Segments inSegmentsOf(const QByteArray& bytes, int size)
{
    Segments result;
    for (int i = 0; i < bytes.size(); i += size)
        result << bytes.mid(i, size);
    return result;
}

} // namespace

Q_DECLARE_METATYPE(Pieces)

namespace {

void row(const char* name, const Segments& segments, HttpTest::End end, const QByteArray& body)
{
    QTest::newRow(name) << segments << static_cast<int>(end) << body;
}

/// A server that keeps the connection open, so the reply has to say where its body ends.
void complete(const char* name, const QByteArray& reply, const QByteArray& body = HttpTest::BODY)
{
    row(name, {reply}, HttpTest::Stay, body);
}

/// A server that closes the connection after its reply.
void closed(const char* name, const QByteArray& reply, const QByteArray& body = HttpTest::BODY)
{
    row(name, {reply}, HttpTest::Close, body);
}

/// A server that need not be understood: the reply has to finish once, with any body.
void nonsense(const char* name, const QByteArray& reply)
{
    row(name, {reply}, HttpTest::Close, QByteArray());
}

} // namespace

/// The library's HTTP client: what it sends, what it makes of what servers send, and what it leaves behind.
class HttpClientTest : public HttpTest
{
    Q_OBJECT

public:
    using HttpTest::HttpTest;

private Q_SLOTS:

    void bodyIsHandedOn_data()
    {
        QTest::addColumn<Segments>("segments");
        QTest::addColumn<int>("end");
        QTest::addColumn<QByteArray>("body");
        lineRows();
        statusRows();
        interimRows();
        lengthRows();
        chunkedRows();
        codingRows();
        endRows();
        fieldRows();
    }

    void bodyIsHandedOn()
    {
        QFETCH(const Segments, segments);
        QFETCH(const int, end);
        QFETCH(const QByteArray, body);
        const int before = descriptors();
        {
            Fetcher fetcher;
            Fetch fetch(fetcher.network, url());
            QVERIFY(!fetch.finishedInGet);
            QVERIFY(serve(segments, static_cast<End>(end), fetch));
            if (!body.isNull())
                QCOMPARE(fetch.body, body);

            for (const QPointer<Connection>& connection : device->accepted)
                connection->close();
            QVERIFY(allCloses());
            QCoreApplication::processEvents();
            QCOMPARE(fetch.finishes, 1);
            QCOMPARE(fetch.replyFinishes, 1);
            QCOMPARE(device->requestsFor("GET /elsewhere").size(), 0);
        }
        COMPARE_SOON(qMax(descriptors(), before), before);
    }

    void segmentsDoNotMatter_data()
    {
        QTest::addColumn<Pieces>("reply");
        const Piece body = {BODY, true};
        QTest::newRow("length") << Pieces{{"HTTP/1.1 200 OK\r\nX: y\r\n z\r\nContent-Length : 8\r\n\r\n", false},
                                          body};
        QTest::newRow("length, lines end in LF")
            << Pieces{{"HTTP/1.1 200 OK\nContent-Length:\n 8\n\n", false}, body};
        QTest::newRow("chunked") << Pieces{
            {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8;a=\"b\"\r\n", false},
            body,
            {"\r\n000A \r\n", false},
            {"0123456789", true},
            {"\r\n0\r\nX: y\r\n z\r\n\r\n", false}};
        QTest::newRow("chunked, lines end in LF")
            << Pieces{{"HTTP/1.1 200\nTransfer-Encoding: chunked\n\n8\n", false}, body, {"\n0\nX: y\n\n", false}};
        QTest::newRow("after interim replies")
            << Pieces{{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\nX: y\n\nHTTP/1.1 404 No\r\n"
                       "CONTENT-LENGTH: 8\r\n\r\n",
                       false},
                      body};
    }

    void segmentsDoNotMatter()
    {
        QFETCH(const Pieces, reply);
        const QByteArray bytes = whole(reply);
        const QByteArray body = bodyWithin(reply, static_cast<int>(bytes.size()));
        Fetcher fetcher;
        for (int cut = 1; cut < bytes.size(); ++cut) {
            Fetch fetch(fetcher.network, url());
            QVERIFY(serve({bytes.left(cut), bytes.mid(cut)}, Stay, fetch));
            QVERIFY2(fetch.body == body, ("cut before byte " + QByteArray::number(cut)).constData());
        }
        for (const int size : {1, 2, 3}) {
            Fetch fetch(fetcher.network, url());
            QVERIFY(serve(inSegmentsOf(bytes, size), Stay, fetch));
            QCOMPARE(fetch.body, body);
        }
    }

    void peerMayEndAtAnyByte_data()
    {
        QTest::addColumn<Pieces>("reply");
        QTest::addColumn<int>("end");
        const Piece body = {BODY, true};
        const QList<QPair<const char*, Pieces>> replies{
            {"length", {{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", false}, body}},
            {"no length", {{"HTTP/1.1 200 OK\r\nX: y\r\n\r\n", false}, body}},
            {"chunked",
             {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8;a=b\r\n", false},
              body,
              {"\r\n8\r\n", false},
              body,
              {"\r\n0\r\nX: y\r\n\r\n", false}}},
            {"after an interim reply",
             {{"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", false}, body}},
        };
        for (const auto& reply : replies) {
            QTest::addRow("%s, close", reply.first) << reply.second << static_cast<int>(Close);
            QTest::addRow("%s, reset", reply.first) << reply.second << static_cast<int>(Reset);
        }
    }

    void peerMayEndAtAnyByte()
    {
        QFETCH(const Pieces, reply);
        QFETCH(const int, end);
        const QByteArray bytes = whole(reply);
        const int before = descriptors();
        {
            Fetcher fetcher;
            for (int cut = 0; cut <= bytes.size(); ++cut) {
                Fetch fetch(fetcher.network, url());
                QVERIFY(serve(cut == 0 ? Segments() : Segments{bytes.left(cut)}, static_cast<End>(end), fetch));
                QVERIFY2(fetch.body == bodyWithin(reply, cut),
                         ("after byte " + QByteArray::number(cut) + ": " + fetch.body).constData());
                QVERIFY(allCloses());
                QCoreApplication::processEvents();
                QCOMPARE(fetch.finishes, 1);
                QCOMPARE(fetch.replyFinishes, 1);
            }
        }
        COMPARE_SOON(qMax(descriptors(), before), before);
    }

    void deviceMayEndTheFirstConnection_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("end");
        QTest::newRow("closed before anything") << QByteArray() << static_cast<int>(Close);
        QTest::newRow("reset before anything") << QByteArray() << static_cast<int>(Reset);
        QTest::newRow("closed in the head") << "HTTP/1.1 200 OK\r\nContent-Le"_ba << static_cast<int>(Close);
        QTest::newRow("reset in the head") << "HTTP/1.1 200 OK\r\nContent-Le"_ba << static_cast<int>(Reset);
    }

    void deviceMayEndTheFirstConnection()
    {
        QFETCH(const QByteArray, first);
        QFETCH(const int, end);
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url());
        VERIFY_SOON(device->requests.size() == 1);
        Connection* const connection = device->requests.at(served++).connection;
        if (!first.isEmpty())
            send(connection, {first});
        if (end == Close)
            connection->close();
        else
            connection->reset();
        QVERIFY(serve({reply(BODY)}, Stay, fetch));
        QCOMPARE(fetch.body, BODY);
        QCOMPARE(fetch.finishes, 1);
    }

    void requestNamesPathAndHost_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("host");
        const auto at = [](const char* path, const char* target) {
            QTest::newRow(*path ? path : "no path") << "http://10.77.1.1:8080"_s + QString::fromUtf8(path)
                                                    << QByteArray(target) << "10.77.1.1:8080"_ba;
        };
        at("", "/");
        at("/", "/");
        at("/desc.xml", "/desc.xml");
        at("/a/b/c.xml", "/a/b/c.xml");
        at("/a?b=c", "/a?b=c");
        at("/a?b/c?d=e;f&g", "/a?b/c?d=e;f&g");
        at("?b=c", "/?b=c");
        at("/a?", "/a?");
        at("#b", "/");
        at("/a#b", "/a");
        at("/a?b#c?d", "/a?b");
        at("/a b?c d", "/a%20b?c%20d");
        at("/a%20b?c%20d", "/a%20b?c%20d");
        at("/\xc3\xa9?\xc3\xa9", "/%C3%A9?%C3%A9");
        at("/a%2Fb%41?c%2Fd%41", "/a%2FbA?c%2FdA");
        at("/a%zz", "/a%25zz");
        at("/a|b\"c<d>?e|f\"g<h>", "/a%7Cb%22c%3Cd%3E?e%7Cf%22g%3Ch%3E");
        at("/a[b]{c}^`?d[e]", "/a[b]%7Bc%7D%5E%60?d[e]");
        at("/a:b@c;d=e,f+g!h$i&j'k(l)*m~n", "/a:b@c;d=e,f+g!h$i&j'k(l)*m~n");
        // As Qt 4.8's client sends it; later ones remove the dots.
        at("/a/../b/./c", "/a/../b/./c");
        at("//a//b", "//a//b");

        QTest::newRow("no port") << "http://10.77.1.1/a"
                                 << "/a"_ba
                                 << "10.77.1.1"_ba;
        QTest::newRow("port 80") << "http://10.77.1.1:80/a"
                                 << "/a"_ba
                                 << "10.77.1.1:80"_ba;
        QTest::newRow("empty port") << "http://10.77.1.1:/a"
                                    << "/a"_ba
                                    << "10.77.1.1"_ba;
        QTest::newRow("scheme in capitals") << "HTTP://10.77.1.1:8080/a"
                                            << "/a"_ba
                                            << "10.77.1.1:8080"_ba;
        QTest::newRow("user info") << "http://user:secret@10.77.1.1:8080/a"
                                   << "/a"_ba
                                   << "10.77.1.1:8080"_ba;
    }

    void requestNamesPathAndHost()
    {
        QFETCH(const QString, location);
        QFETCH(const QByteArray, target);
        QFETCH(const QByteArray, host);
        ScriptedDevice usual(network, "10.77.1.1"_s, 80);
        for (ScriptedDevice* const server : {device.get(), &usual})
            server->script("GET ", reply(BODY));
        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl(location));
        VERIFY_SOON(fetch.finishes == 1);
        QCOMPARE(fetch.body, BODY);

        const QList<ScriptedDevice::Request> requests = device->requests + usual.requests;
        QCOMPARE(static_cast<int>(requests.size()), 1);
        QByteArray request = requests.at(0).bytes;
        QVERIFY(request.endsWith("\r\n\r\n"));
        request.chop(4);
        QList<QByteArray> lines = request.replace("\r\n", "\n").split('\n');
        QVERIFY(!request.contains('\r'));
        QCOMPARE(lines.takeFirst(), "GET " + target + " HTTP/1.1");
        QCOMPARE(lines.count("Host: " + host), 1);
        for (const QByteArray& line : lines) {
            const QByteArray name = line.left(line.indexOf(':')).toLower();
            QVERIFY2(name == "host" || name == "connection" || name == "user-agent", line.constData());
        }
    }

    void hostMayBe_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("an address") << "127.0.0.1";
        QTest::newRow("an IPv6 address") << "[::1]";
        QTest::newRow("a name") << "localhost";
    }

    void hostMayBe()
    {
        QFETCH(const QString, host);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::Any));
        if (!server.serverAddress().isEqual(QHostAddress(QHostAddress::Any)) && host.startsWith(QLatin1Char('[')))
            QSKIP("no IPv6 here");
        const QString authority = "%1:%2"_s.arg(host).arg(server.serverPort());
        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl("http://%1/a"_s.arg(authority)));
        VERIFY_SOON(server.hasPendingConnections());
        Connection connection(server.nextPendingConnection(), nullptr);
        VERIFY_SOON(connection.received.endsWith("\r\n\r\n"));
        QVERIFY(connection.received.startsWith("GET /a HTTP/1.1\r\n"));
        QVERIFY(connection.received.contains("\r\nHost: " + authority.toLatin1() + "\r\n"));
        connection.send(reply(BODY));
        VERIFY_SOON(fetch.finishes == 1);
        QCOMPARE(fetch.body, BODY);
    }

    void userInfoIsNotSent()
    {
        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl("http://user:secret@10.77.1.1:8080/a"));
        QVERIFY(serve({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                       "Content-Length: 8\r\n\r\n"
                       + BODY},
                      Stay, fetch));
        QCOMPARE(fetch.body, BODY);
        QCOMPARE(static_cast<int>(device->requests.size()), 1);
    }

    void urlIsRefused_data()
    {
        QTest::addColumn<QString>("location");
        const auto at = [](const char* location) {
            QTest::newRow(*location ? location : "no URL") << QString::fromLatin1(location);
        };
        for (const char* const location : {"",
                                           "https://10.77.1.1:8080/desc.xml",
                                           "ftp://10.77.1.1:8080/desc.xml",
                                           "data:,x",
                                           "data:text/xml,<a>b</a>",
                                           "qrc:/desc.xml",
                                           "qrc:///desc.xml",
                                           "about:blank",
                                           "mailto:a@b",
                                           "gopher://10.77.1.1:8080/",
                                           "httpx://10.77.1.1:8080/desc.xml",
                                           "preconnect-http://10.77.1.1:8080/",
                                           "unix+http://10.77.1.1:8080/",
                                           "//10.77.1.1:8080/desc.xml",
                                           "/desc.xml",
                                           "desc.xml",
                                           "10.77.1.1:8080/desc.xml",
                                           "10.77.1.1",
                                           "?a=b",
                                           "#a",
                                           ":/desc.xml",
                                           "http:",
                                           "http://",
                                           "http:///desc.xml",
                                           "http:/desc.xml",
                                           "http:desc.xml",
                                           "http://:8080/desc.xml",
                                           "http://10.77.1.1:99999/desc.xml",
                                           "http://10.77.1.1:x/desc.xml",
                                           "http://10.77.1.1 :8080/desc.xml",
                                           "http://[10.77.1.1]:8080/desc.xml"})
            at(location);
        // Nobody answers at these.
        at("http://10.77.1.1:9/desc.xml");
        at("http://10.77.1.1:0/desc.xml");
        at("http://10.78.1.1:8080/desc.xml");
        // PIPE is a named pipe.
        at("PIPE");
        at("file:PIPE");
        at("file://PIPE");
        at("FILE://PIPE");
        at("file://localhostPIPE");
    }

    void urlIsRefused()
    {
        QFETCH(QString, location);
        const QTemporaryDir folder;
        const QByteArray path = QFile::encodeName(folder.filePath("pipe"_s));
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        location.replace("PIPE", QFile::decodeName(path));
        // Whoever opens the pipe goes on, since it has a writer already.
        const int writer = open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(writer != -1 && watch != -1);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_OPEN | IN_ACCESS) != -1);

        const int before = descriptors();
        {
            Fetcher fetcher;
            Fetch fetch(fetcher.network, QUrl(location));
            QVERIFY(!fetch.finishedInGet);
            VERIFY_SOON(fetch.finishes > 0);
            QVERIFY(fetch.failed);
            QCOMPARE(fetch.body, QByteArray());
            QCoreApplication::processEvents();
            QCOMPARE(fetch.finishes, 1);
            QCOMPARE(fetch.replyFinishes, 1);
            QVERIFY(device->accepted.isEmpty());
        }
        COMPARE_SOON(qMax(descriptors(), before), before);
        char event[4096];
        QCOMPARE(static_cast<int>(read(watch, event, sizeof event)), -1);
        QCOMPARE(errno, EAGAIN);
        close(writer);
        close(watch);
    }

    void hostMayBeUnknown()
    {
        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl("http://nobody.invalid/desc.xml"));
        QVERIFY(!fetch.finishedInGet);
        VERIFY_SOON(fetch.finishes > 0);
        QVERIFY(fetch.failed);
        QCOMPARE(fetch.body, QByteArray());
        QCoreApplication::processEvents();
        QCOMPARE(fetch.finishes, 1);
        QCOMPARE(fetch.replyFinishes, 1);
    }

    void connectionIsReused_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("isReused");
        const QByteArray length = "Content-Length: 8\r\n\r\n" + BODY;
        QTest::newRow("length") << "HTTP/1.1 200 OK\r\n" + length << true;
        QTest::newRow("no body") << "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"_ba << true;
        QTest::newRow("204") << "HTTP/1.1 204 No Content\r\n\r\n"_ba << true;
        QTest::newRow("404") << "HTTP/1.1 404 Not Found\r\n" + length << true;
        const QByteArray chunked =
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n" + BODY + "\r\n0\r\n";
        QTest::newRow("chunked") << chunked + "\r\n" << true;
        QTest::newRow("chunked with a trailer") << chunked + "X: y\r\n\r\n" << true;
        QTest::newRow("after an interim reply")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length << true;
        QTest::newRow("Connection: keep-alive")
            << "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n" + length << true;
        QTest::newRow("Connection: close") << "HTTP/1.1 200 OK\r\nConnection: close\r\n" + length << false;
        QTest::newRow("CONNECTION: Close") << "HTTP/1.1 200 OK\r\nCONNECTION: Close\r\n" + length << false;
        QTest::newRow("Connection: x, close") << "HTTP/1.1 200 OK\r\nConnection: x, close\r\n" + length << false;
        QTest::newRow("chunked and Connection: close")
            << QByteArray(chunked + "\r\n").replace("Transfer", "Connection: close\r\nTransfer") << false;
        QTest::newRow("HTTP/1.0") << "HTTP/1.0 200 OK\r\n" + length << false;
        // Who sends more than it announces cannot be understood a second time.
        QTest::newRow("surplus") << "HTTP/1.1 200 OK\r\n" + length + "surplus" << false;
        QTest::newRow("a second reply nobody has requested")
            << "HTTP/1.1 200 OK\r\n" + length + "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad" << false;
        QTest::newRow("surplus after the last chunk")
            << chunked + "\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad" << false;
    }

    void connectionIsReused()
    {
        QFETCH(const QByteArray, first);
        QFETCH(const bool, isReused);
        device->script("GET /1 ", first);
        device->script("GET /2 ", reply("second"));
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url("/1"));
        std::unique_ptr<Fetch> second;
        connect(&fetch, &Fetch::handled, this,
                [&] { second = std::make_unique<Fetch>(fetcher.network, url("/2")); });
        VERIFY_SOON(second && second->finishes == 1);
        QVERIFY(first.contains(fetch.body));
        QCOMPARE(second->body, "second"_ba);
        QCOMPARE(static_cast<int>(device->requests.size()), 2);
        QCOMPARE(static_cast<int>(device->accepted.size()), isReused ? 1 : 2);
        QCOMPARE(device->requests.at(0).connection == device->requests.at(1).connection, isReused);
        QVERIFY(allCloses());
    }

    void connectionClosesWhenNothingWaits()
    {
        device->script("GET ", reply(BODY));
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url());
        VERIFY_SOON(fetch.finishes == 1);
        // The device keeps it open.
        QVERIFY(allCloses());
        QVERIFY(fetch.reply);
        QCOMPARE(fetch.finishes, 1);
    }

    void reusedConnectionThatEndsIsTriedAgain_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("wasRequested");
        QTest::newRow("closed before the second request") << static_cast<int>(Close) << false;
        QTest::newRow("reset before the second request") << static_cast<int>(Reset) << false;
        QTest::newRow("closed after the second request") << static_cast<int>(Close) << true;
        QTest::newRow("reset after the second request") << static_cast<int>(Reset) << true;
    }

    void reusedConnectionThatEndsIsTriedAgain()
    {
        QFETCH(const int, end);
        QFETCH(const bool, wasRequested);
        device->script("GET /1 ", reply(BODY));
        const auto endFirst = [&] {
            Connection* const connection = device->accepted.at(0);
            if (end == Close)
                connection->close();
            else
                connection->reset();
        };
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url("/1"));
        std::unique_ptr<Fetch> second;
        connect(&fetch, &Fetch::handled, this, [&] {
            if (!wasRequested)
                endFirst();
            second = std::make_unique<Fetch>(fetcher.network, url("/2"));
        });
        if (wasRequested) {
            VERIFY_SOON(device->requestsFor("GET /2 ").size() == 1);
            QCOMPARE(static_cast<int>(device->accepted.size()), 1);
            endFirst();
        }
        VERIFY_SOON(device->accepted.size() == 2);
        Connection* const again = device->accepted.at(1);
        VERIFY_SOON(again->received.endsWith("\r\n\r\n"));
        QVERIFY(again->received.startsWith("GET /2 "));
        QCOMPARE(second->finishes, 0);
        again->send(reply("second"));
        VERIFY_SOON(second->finishes == 1);
        QCOMPARE(second->body, "second"_ba);
        QVERIFY(!second->failed);
        QVERIFY(allCloses());
        QCOMPARE(fetch.finishes, 1);
        QCOMPARE(second->finishes, 1);
        QCOMPARE(static_cast<int>(device->accepted.size()), 2);
    }

    void reusedConnectionIsTriedAgainOnce()
    {
        device->script("GET /1 ", reply(BODY));
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url("/1"));
        std::unique_ptr<Fetch> second;
        connect(&fetch, &Fetch::handled, this,
                [&] { second = std::make_unique<Fetch>(fetcher.network, url("/2")); });
        VERIFY_SOON(second != nullptr);
        served = 1;
        QVERIFY(serve({}, Close, *second));
        QCOMPARE(second->body, QByteArray());
        QVERIFY(second->failed);
        QVERIFY(allCloses());
        QCOMPARE(second->finishes, 1);
        QCOMPARE(static_cast<int>(device->accepted.size()), 2);
        QCOMPARE(static_cast<int>(device->requestsFor("GET /2 ").size()), 2);
    }

    void sixConnectionsToOneHost()
    {
        ScriptedDevice other(network, "10.77.1.2"_s, 8080);
        other.script("GET ", reply(BODY));
        Fetcher fetcher;
        std::vector<std::unique_ptr<Fetch>> fetches;
        for (const char* const path : {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"})
            fetches.push_back(std::make_unique<Fetch>(fetcher.network, url(path)));
        VERIFY_SOON(device->requests.size() == 6);
        // Another host has connections of its own.
        Fetch another(fetcher.network, url("/9", "10.77.1.2"));
        VERIFY_SOON(another.finishes == 1);
        QCOMPARE(static_cast<int>(device->accepted.size()), 6);
        for (const char* const first : {"/1 ", "/2 ", "/3 ", "/4 ", "/5 ", "/6 "})
            QCOMPARE(static_cast<int>(device->requestsFor("GET "_ba + first).size()), 1);

        const QPointer<Connection> third = device->requestsFor("GET /3 ").at(0).connection;
        third->send(reply("3"));
        VERIFY_SOON(device->requests.size() == 7);
        QVERIFY(device->requests.at(6).bytes.startsWith("GET /7 "));
        QCOMPARE(device->requests.at(6).connection, third);
        const QPointer<Connection> fifth = device->requestsFor("GET /5 ").at(0).connection;
        fifth->send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n5");
        VERIFY_SOON(device->requests.size() == 8);
        QVERIFY(device->requests.at(7).bytes.startsWith("GET /8 "));
        VERIFY_SOON(!fifth->isOpen());
        QCOMPARE(static_cast<int>(device->accepted.size()), 7);

        for (const char* const path : {"1", "2", "4", "6", "7", "8"})
            device->requestsFor("GET /"_ba + path + ' ').at(0).connection->send(reply(path));
        for (const std::unique_ptr<Fetch>& fetch : fetches) {
            VERIFY_SOON(fetch->finishes == 1);
            QCOMPARE('/' + fetch->body, fetch->reply->url().path().toLatin1());
        }
        QVERIFY(allCloses());
        QCOMPARE(static_cast<int>(device->requests.size()), 8);
    }

    void manyRequestsTakeSixConnections()
    {
        const int count = 1000;
        device->script("GET ", reply(BODY));
        const int before = descriptors();
        {
            Fetcher fetcher;
            std::vector<std::unique_ptr<Fetch>> fetches;
            fetches.reserve(count);
            for (int i = 0; i < count; ++i)
                fetches.push_back(std::make_unique<Fetch>(fetcher.network, url()));
            VERIFY_SOON(std::all_of(fetches.cbegin(), fetches.cend(),
                                    [](const std::unique_ptr<Fetch>& fetch) { return fetch->finishes == 1; }));
            for (const std::unique_ptr<Fetch>& fetch : fetches)
                QCOMPARE(fetch->body, BODY);
            QCOMPARE(static_cast<int>(device->requests.size()), count);
            QCOMPARE(static_cast<int>(device->accepted.size()), 6);
            QVERIFY(allCloses());
        }
        COMPARE_SOON(qMax(descriptors(), before), before);
    }

    void abortedReplyLeavesItsPlace()
    {
        Fetcher fetcher;
        std::vector<std::unique_ptr<Fetch>> fetches;
        for (const char* const path : {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9"})
            fetches.push_back(std::make_unique<Fetch>(fetcher.network, url(path)));
        VERIFY_SOON(device->requests.size() == 6);
        // One that waits is never sent.
        fetches.at(6)->reply->abort();
        QCOMPARE(fetches.at(6)->finishes, 1);
        const QPointer<Connection> first = device->requestsFor("GET /1 ").at(0).connection;
        fetches.at(0)->reply->abort();
        QCOMPARE(fetches.at(0)->finishes, 1);
        VERIFY_SOON(device->requests.size() == 7);
        QVERIFY(device->requests.at(6).bytes.startsWith("GET /8 "));
        VERIFY_SOON(!first->isOpen());
        fetches.at(1).reset();
        VERIFY_SOON(device->requests.size() == 8);
        QVERIFY(device->requests.at(7).bytes.startsWith("GET /9 "));
        QCOMPARE(static_cast<int>(device->accepted.size()), 8);
    }

    void replyMayGoAtAnyStage_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("action");
        const QList<QPair<const char*, Stage>> stages{
            {"requested", Requested},
            {"waiting for a connection", Waiting},
            {"connecting", Connecting},
            {"asked", Asked},
            {"in the status line", InStatusLine},
            {"in the head", InHead},
            {"after the head", AfterHead},
            {"in the body", InBody},
            {"in a chunk line", InChunkLine},
            {"in a chunk", InChunk},
            {"in a body until the end of the connection", UntilClose},
            {"in a slot of finished()", InFinished},
            {"finished", Finished},
        };
        const QList<QPair<const char*, Action>> actions{
            {"abort()", Abort},
            {"abort() twice", AbortTwice},
            {"delete", Delete},
            {"deleteLater()", DeleteLater},
            {"abort() and delete", AbortAndDelete},
            {"abort() and deleteLater()", AbortAndDeleteLater},
            {"the network access is deleted", DeleteManager},
        };
        for (const auto& stage : stages) {
            for (const auto& action : actions)
                QTest::addRow("%s, %s", stage.first, action.first) << int(stage.second) << int(action.second);
        }
    }

    void replyMayGoAtAnyStage()
    {
        QFETCH(const int, stage);
        QFETCH(const int, action);
        if (stage == Connecting) {
            // Its queue stays full, so it takes no connection in any other test either.
            device.reset();
            device = std::make_unique<ScriptedDevice>(network, "10.77.1.1"_s, quint16(8080));
            device->holdConnections();
        }
        const int before = descriptors();
        auto fetcher = std::make_unique<Fetcher>();
        std::vector<std::unique_ptr<Fetch>> six;
        for (int i = 0; i < 6 && stage == Waiting; ++i)
            six.push_back(std::make_unique<Fetch>(fetcher->network, url("/six")));
        auto fetch = std::make_unique<Fetch>(fetcher->network, url());
        const bool isFinished = stage == InFinished || stage == Finished;
        bool isGone = false;
        const auto act = [&] {
            QNetworkReply* const reply = fetch->reply;
            switch (static_cast<Action>(action)) {
            case AbortTwice:
                reply->abort();
                reply->abort();
                break;
            case Abort:
            case AbortAndDelete:
            case AbortAndDeleteLater:
                reply->abort();
                break;
            default:
                break;
            }
            if (action == Delete || action == AbortAndDelete)
                delete reply;
            if (action == DeleteLater || action == AbortAndDeleteLater)
                reply->deleteLater();
            if (action == DeleteManager)
                fetcher.reset();
            isGone = action != Abort && action != AbortTwice;
        };
        QVERIFY(comeTo(static_cast<Stage>(stage), *fetch, act));
        const bool wasAborted = action != Delete && action != DeleteLater && action != DeleteManager;
        QCOMPARE(fetch->finishes, wasAborted || isFinished ? 1 : 0);
        const int finishes = fetch->finishes;
        if (isGone)
            VERIFY_SOON(!fetch->reply);
        six.clear();
        if (stage != Connecting)
            QVERIFY(allCloses());
        QCoreApplication::processEvents();
        QCOMPARE(fetch->finishes, finishes);

        if (fetcher && stage != Connecting) {
            // The next request is served.
            device->script("GET ", reply(BODY));
            Fetch next(fetcher->network, url("/next.xml"));
            VERIFY_SOON(next.finishes == 1);
            QCOMPARE(next.body, BODY);
            QCOMPARE(static_cast<int>(device->requestsFor("GET /next.xml ").size()), 1);
        }
        fetch.reset();
        fetcher.reset();
        COMPARE_SOON(qMax(descriptors(), before), before);
        if (stage == Connecting)
            device.reset();
    }

private:
    /// How far a reply has come.
    enum Stage {
        Requested,
        Waiting, ///< for one of the six connections
        Connecting,
        Asked,
        InStatusLine,
        InHead,
        AfterHead,
        InBody,
        InChunkLine,
        InChunk,
        UntilClose,
        InFinished,
        Finished,
    };

    /// What the owner of a reply does.
    enum Action { Abort, AbortTwice, Delete, DeleteLater, AbortAndDelete, AbortAndDeleteLater, DeleteManager };

    bool comeTo(Stage stage, Fetch& fetch, const std::function<void()>& act)
    {
        const QByteArray length("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
        const QByteArray chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const auto answer = [&](const QByteArray& bytes) {
            if (!waitUntil([&] { return device->requestsFor("GET /desc.xml ").size() == 1; }))
                return false;
            Connection* const connection = device->requestsFor("GET /desc.xml ").at(0).connection;
            connection->send(bytes);
            return waitUntil([&] { return connection->wasRead(); });
        };
        bool acted = false;
        const auto actOnce = [&] {
            if (!acted)
                act();
            acted = true;
        };
        const auto actWhenFinished = [&] { return waitUntil([&] { return acted || fetch.finishes > 0; }); };
        switch (stage) {
        case Requested:
        case Connecting:
            break;
        case Waiting:
            if (!waitUntil([this] { return device->requests.size() == 6; }))
                return false;
            break;
        case Asked:
            if (!waitUntil([this] { return device->requests.size() == 1; }))
                return false;
            break;
        case InStatusLine:
            if (!answer("HTTP/1.1 20"))
                return false;
            break;
        case InHead:
            if (!answer(length.left(25)))
                return false;
            break;
        case AfterHead:
            if (!answer(length))
                return false;
            break;
        case InBody:
            if (!answer(length + BODY.left(3)))
                return false;
            break;
        case InChunkLine:
            if (!answer(chunked + "8;a"))
                return false;
            break;
        case InChunk:
            if (!answer(chunked + "8\r\n" + BODY.left(3)))
                return false;
            break;
        case UntilClose:
            if (!answer("HTTP/1.1 200 OK\r\n\r\n" + BODY))
                return false;
            break;
        case InFinished:
            connect(fetch.reply, &QNetworkReply::finished, this, actOnce);
            device->script("GET ", length + BODY);
            return actWhenFinished() && acted;
        case Finished:
            device->script("GET ", length + BODY);
            if (!waitUntil([&] { return fetch.finishes == 1; }))
                return false;
            break;
        }
        act();
        return true;
    }

    static void lineRows()
    {
        complete("lines end in CR LF", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        complete("lines end in LF", "HTTP/1.1 200 OK\nContent-Length: 8\n\n" + BODY);
        complete("the status line alone ends in LF", "HTTP/1.1 200 OK\nContent-Length: 8\r\n\r\n" + BODY);
        complete("the status line alone ends in CR LF", "HTTP/1.1 200 OK\r\nContent-Length: 8\n\n" + BODY);
        complete("the empty line alone is LF", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\n" + BODY);
        complete("the empty line alone is CR LF", "HTTP/1.1 200 OK\nContent-Length: 8\n\r\n" + BODY);
        nonsense("lines end in CR CR LF", "HTTP/1.1 200 OK\r\r\nContent-Length: 8\r\r\n\r\r\n" + BODY);
        nonsense("lines end in CR", "HTTP/1.1 200 OK\rContent-Length: 8\r\r" + BODY);
        complete("the empty line holds a space", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n \r\n\r\n" + BODY);
        complete("an empty line before the status line",
                 "\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        complete("an LF before the status line", "\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        complete("three empty lines before the status line",
                 "\r\n\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        complete("a space before the status line", " HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        nonsense("a line before the status line", "hello\r\nHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        nonsense("a byte order mark before the status line",
                 "\xef\xbb\xbfHTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY);
        closed("no head", BODY, "");
        closed("no head, a body of one byte", "<", "");
        complete("no head, a body of many lines", "<a>\r\n<b/>\r\n\r\n</a>\r\n", "");
        complete("a head of fields only", "Content-Length: 8\r\n\r\n" + BODY, "");
    }

    static void statusRows()
    {
        const QByteArray rest = "\r\nContent-Length: 8\r\n\r\n" + BODY;
        complete("an empty reason", "HTTP/1.1 200 " + rest);
        complete("no reason", "HTTP/1.1 200" + rest);
        complete("a reason of many words", "HTTP/1.1 200 This is all I have" + rest);
        complete("8-bit characters in the reason", "HTTP/1.1 200 \xdc\x62\x65r" + rest);
        complete("a zero byte in the reason", QByteArray("HTTP/1.1 200 O\0K", 16) + rest);
        complete("a reason of 10,000 characters", "HTTP/1.1 200 " + QByteArray(10000, 'x') + rest);
        nonsense("three spaces after the version", "HTTP/1.1   200 OK" + rest);
        nonsense("a tab after the version", "HTTP/1.1\t200 OK" + rest);
        complete("three spaces after the code", "HTTP/1.1 200   OK" + rest);
        nonsense("a tab after the code", "HTTP/1.1 200\tOK" + rest);
        complete("spaces at the end of the status line", "HTTP/1.1 200 OK   " + rest);

        complete("HTTP/1.0 with a length", "HTTP/1.0 200 OK" + rest);
        complete("HTTP/1.0 that keeps the connection", "HTTP/1.0 200 OK\r\nConnection: keep-alive" + rest);
        closed("HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\n" + BODY);
        closed("HTTP/1.0 without a field, lines end in LF", "HTTP/1.0 200 OK\n\n" + BODY);
        // Qt's client takes the name in capitals only.
        complete("lower case http/1.1", "http/1.1 200 OK" + rest);
        complete("mixed case Http/1.1", "Http/1.1 200 OK" + rest);
        complete("HTTP/1.2", "HTTP/1.2 200 OK" + rest);
        complete("HTTP/1.9", "HTTP/1.9 200 OK" + rest);
        complete("HTTP/2.0", "HTTP/2.0 200 OK" + rest);
        complete("HTTP/0.9", "HTTP/0.9 200 OK" + rest);
        nonsense("HTTP/1.10", "HTTP/1.10 200 OK" + rest);
        nonsense("HTTP/11.1", "HTTP/11.1 200 OK" + rest);
        nonsense("HTTP/2", "HTTP/2 200 OK" + rest);
        nonsense("HTTP/1", "HTTP/1 200 OK" + rest);
        nonsense("HTTP without a version", "HTTP 200 OK" + rest);
        nonsense("HTTP/x.y", "HTTP/x.y 200 OK" + rest);
        complete("ICY 200 OK", "ICY 200 OK" + rest, "");
        complete("RTSP/1.0", "RTSP/1.0 200 OK" + rest, "");

        complete("code 0", "HTTP/1.1 0 Zero" + rest);
        complete("code 20", "HTTP/1.1 20 OK" + rest);
        complete("code 99", "HTTP/1.1 99 OK" + rest);
        complete("code 600", "HTTP/1.1 600 OK" + rest);
        complete("code 999", "HTTP/1.1 999 OK" + rest);
        complete("code 1000", "HTTP/1.1 1000 OK" + rest);
        complete("code 0200", "HTTP/1.1 0200 OK" + rest);
        complete("code +200", "HTTP/1.1 +200 OK" + rest);
        complete("code -200", "HTTP/1.1 -200 OK" + rest);
        nonsense("code 99999999999", "HTTP/1.1 99999999999 OK" + rest);
        nonsense("a code that is no number", "HTTP/1.1 abc OK" + rest);
        nonsense("a code that begins as a number", "HTTP/1.1 200x OK" + rest);
        nonsense("no code", "HTTP/1.1" + rest);
        nonsense("no code, but a space", "HTTP/1.1 " + rest);

        for (const char* const status :
             {"201 Created", "202 Accepted", "203 Non-Authoritative Information", "206 Partial Content",
              "207 Multi-Status", "226 IM Used", "400 Bad Request", "403 Forbidden", "404 Not Found",
              "405 Not Allowed", "410 Gone", "416 Range Not Satisfiable", "418 I'm a teapot",
              "426 Upgrade Required", "500 Internal Server Error", "501 Not Implemented",
              "503 Service Unavailable", "511 Login Required"})
            complete(status, "HTTP/1.1 "_ba + status + rest);
        complete("503 with Retry-After", "HTTP/1.1 503 Busy\r\nRetry-After: 1" + rest);

        const QByteArray elsewhere("\r\nLocation: http://10.77.1.1:8080/elsewhere.xml");
        for (const char* const status :
             {"300 Multiple Choices", "301 Moved Permanently", "302 Found", "303 See Other", "305 Use Proxy",
              "307 Temporary Redirect", "308 Permanent Redirect"})
            complete(status, "HTTP/1.1 "_ba + status + elsewhere + rest);
        complete("301 without a location", "HTTP/1.1 301 Moved" + rest);
        complete("302 to the same place", "HTTP/1.1 302 Found\r\nLocation: /desc.xml" + rest);
        complete("302 to a file", "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname" + rest);
        complete("302 without a body", "HTTP/1.1 302 Found" + elsewhere + "\r\nContent-Length: 0\r\n\r\n", "");
        complete("200 with a location", "HTTP/1.1 200 OK" + elsewhere + rest);
        complete("200 with Refresh",
                 "HTTP/1.1 200 OK\r\nRefresh: 0; url=http://10.77.1.1:8080/elsewhere.xml" + rest);

        complete("401 with Basic", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"" + rest);
        complete("401 with Digest",
                 "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"y\", qop=\"auth\""
                     + rest);
        complete("401 with Negotiate", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate" + rest);
        complete("401 with an unknown scheme", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Foo" + rest);
        complete("401 without a scheme", "HTTP/1.1 401 Unauthorized" + rest);
        complete("401 that closes",
                 "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nConnection: close" + rest);
        complete("407 with Basic",
                 "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"" + rest);
        complete("407 without a scheme", "HTTP/1.1 407 Proxy Authentication Required" + rest);

        complete("204 without a length", "HTTP/1.1 204 No Content\r\n\r\n", "");
        complete("204 with length 0", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "");
        complete("204 with a length and no body", "HTTP/1.1 204 No Content\r\nContent-Length: 8\r\n\r\n", "");
        complete("204 with a body", "HTTP/1.1 204 No Content" + rest, "");
        complete("204, chunked", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", "");
        complete("304 without a length", "HTTP/1.1 304 Not Modified\r\n\r\n", "");
        complete("304 with a length and no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 8\r\n\r\n", "");
        complete("304 with a body", "HTTP/1.1 304 Not Modified" + rest, "");
        complete("205 with length 0", "HTTP/1.1 205 Reset Content\r\nContent-Length: 0\r\n\r\n", "");
        complete("205 with a body", "HTTP/1.1 205 Reset Content" + rest);
    }

    static void interimRows()
    {
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY;
        complete("100 before the reply", "HTTP/1.1 100 Continue\r\n\r\n" + reply);
        complete("100 with fields before the reply", "HTTP/1.1 100 Continue\r\nServer: x\r\nX: y\r\n\r\n" + reply);
        complete("100 without a reason before the reply", "HTTP/1.1 100\r\n\r\n" + reply);
        complete("100 of lines that end in LF before the reply", "HTTP/1.1 100 Continue\n\n" + reply);
        complete("100 of HTTP/1.0 before the reply", "HTTP/1.0 100 Continue\r\n\r\n" + reply);
        row("100 in a segment of its own", {"HTTP/1.1 100 Continue\r\n\r\n", reply}, Stay, BODY);
        complete("three times 100 before the reply", "HTTP/1.1 100 Continue\r\n\r\n"_ba.repeated(3) + reply);
        complete("100 with a length before the reply",
                 "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\n" + reply);
        complete("100 that is chunked before the reply",
                 "HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\n" + reply);
        complete("100 that closes before the reply", "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\n" + reply);
        // Qt's client skips 100 only and takes the others for the reply.
        complete("101 before the reply", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + reply);
        complete("102 before the reply", "HTTP/1.1 102 Processing\r\n\r\n" + reply);
        complete("103 before the reply", "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n" + reply);
        complete("199 before the reply", "HTTP/1.1 199 Miscellaneous\r\n\r\n" + reply);
        row("102 three times, each in a segment of its own",
            {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
             "HTTP/1.1 102 Processing\r\n\r\n", reply},
            Stay, BODY);
        complete("100, 102 and 103 before the reply",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n"
                     + reply);
        complete("100 before 404",
                 "HTTP/1.1 100 Continue\r\n\r\n" + QByteArray(reply).replace("200 OK", "404 No"));
        closed("100 before a reply until the end of the connection",
               "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" + BODY);
        complete("100 before a chunked reply",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n" + BODY
                     + "\r\n0\r\n\r\n");
        closed("100 and no reply", "HTTP/1.1 100 Continue\r\n\r\n", "");
        closed("103 and half of a reply", "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le", "");
    }

    static void lengthRows()
    {
        const auto reply = [](const QByteArray& fields) {
            return "HTTP/1.1 200 OK\r\n" + fields + "\r\n\r\n" + BODY;
        };
        complete("length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "");
        complete("length 0 and a body", reply("Content-Length: 0"), "");
        complete("shorter than the body", reply("Content-Length: 4"), BODY.left(4));
        closed("longer than the body", reply("Content-Length: 9"));
        closed("much longer than the body", reply("Content-Length: 2147483647"));
        closed("longer than 32 bits", reply("Content-Length: 4294967304"));
        closed("longer than 64 bits", reply("Content-Length: 18446744073709551624"));
        closed("longer than 64 bits by far", reply("Content-Length: 99999999999999999999999999"));
        row("body in a segment of its own", {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", BODY}, Stay, BODY);
        row("empty line in a segment of its own", {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n", "\r\n", BODY}, Stay,
            BODY);
        row("surplus in a segment of its own", {reply("Content-Length: 8"), "surplus"}, Stay, BODY);
        complete("a second reply after the first", reply("Content-Length: 8") + reply("Content-Length: 8"));
        complete("a line after the body", reply("Content-Length: 8") + "\r\n");
        complete("leading zeros", reply("Content-Length: 0008"));
        complete("spaces around the length", reply("Content-Length:    8   "));
        complete("tabs around the length", reply("Content-Length:\t8\t"));
        complete("no space before the length", reply("Content-Length:8"));
        complete("twice the same length", reply("Content-Length: 8\r\nContent-Length: 8"));
        complete("two lengths, the right one first", reply("Content-Length: 8\r\nContent-Length: 4"));
        complete("two lengths, the right one last", reply("Content-Length: 4\r\nContent-Length: 8"), BODY.left(4));
        complete("two lengths, the longer one last", reply("Content-Length: 8\r\nContent-Length: 80"));
        closed("the same length as a list", reply("Content-Length: 8, 8"));
        closed("a list of lengths", reply("Content-Length: 8, 4"));
        complete("a plus sign", reply("Content-Length: +8"));
        closed("negative", reply("Content-Length: -8"));
        closed("minus one", reply("Content-Length: -1"));
        closed("minus zero", reply("Content-Length: -0"));
        closed("no number", reply("Content-Length: abc"));
        closed("a number and letters", reply("Content-Length: 8abc"));
        closed("a number and a semicolon", reply("Content-Length: 8;"));
        closed("hexadecimal", reply("Content-Length: 0x8"));
        closed("a fraction", reply("Content-Length: 8.0"));
        closed("two numbers", reply("Content-Length: 8 8"));
        closed("quoted", reply("Content-Length: \"8\""));
        closed("empty", reply("Content-Length:"));
        closed("zero and a number", reply("Content-Length: 0 8"));
        closed("another field that begins with the name", reply("Content-Lengthy: 3"));
        closed("another field that ends with the name", reply("X-Content-Length: 3"));
        closed("no length", "HTTP/1.1 200 OK\r\n\r\n" + BODY);
        closed("no length, and the connection is to be kept", reply("Connection: keep-alive"));
        closed("no length, and the connection is to be closed", reply("Connection: close"));
        closed("no length and no body", "HTTP/1.1 200 OK\r\n\r\n", "");
        row("no length, three segments", {"HTTP/1.1 200 OK\r\n\r\n", BODY.left(3), BODY.mid(3)}, Close, BODY);
        closed("404 without a length", "HTTP/1.1 404 Not Found\r\n\r\n" + BODY);
        complete("a length and the end of the connection", reply("Content-Length: 8\r\nConnection: close"));

        QByteArray every(256, '\0');
        for (int i = 0; i < every.size(); ++i)
            every[i] = static_cast<char>(i);
        complete("every byte in the body", "HTTP/1.1 200 OK\r\nContent-Length: 256\r\n\r\n" + every, every);
        const QByteArray large = "0123456789abcde\n"_ba.repeated(65536);
        complete("a body of 1 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + large, large);
        closed("a body of 1 MiB without a length", "HTTP/1.1 200 OK\r\n\r\n" + large, large);
    }

    static void chunkedRows()
    {
        const auto reply = [](const QByteArray& chunks, const QByteArray& fields = "Transfer-Encoding: chunked") {
            return "HTTP/1.1 200 OK\r\n" + fields + "\r\n\r\n" + chunks;
        };
        const QByteArray chunks = "8\r\n" + BODY + "\r\n0\r\n\r\n";
        complete("one chunk", reply(chunks));
        complete("two chunks", reply("3\r\n<a>\r\n5\r\nb</a>\r\n0\r\n\r\n"));
        complete("no chunk", reply("0\r\n\r\n"), "");
        const QByteArray large = "0123456789abcde\n"_ba.repeated(65536);
        QByteArray many;
        for (int i = 0; i < large.size(); i += 1024)
            many += "400\r\n" + large.mid(i, 1024) + "\r\n";
        complete("a thousand chunks", reply(many + "0\r\n\r\n"), large);
        complete("one chunk of 1 MiB", reply("100000\r\n" + large + "\r\n0\r\n\r\n"), large);
        QByteArray single;
        for (const char byte : BODY)
            single += "1\r\n"_ba + byte + "\r\n";
        complete("chunks of one byte", reply(single + "0\r\n\r\n"));
        complete("upper-case size", reply("A\r\n0123456789\r\n0\r\n\r\n"), "0123456789");
        complete("lower-case size", reply("a\r\n0123456789\r\n0\r\n\r\n"), "0123456789");
        complete("size with leading zeros", reply("0008\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("size with more zeros than 64 bits hold",
                 reply(QByteArray(40, '0') + "8\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("last chunk of many zeros", reply("8\r\n" + BODY + "\r\n00000\r\n\r\n"));
        complete("spaces after the size", reply("8   \r\n" + BODY + "\r\n0  \r\n\r\n"));
        complete("a tab after the size", reply("8\t\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("spaces before the size", reply("  8\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("a chunk extension", reply("8;a=b\r\n" + BODY + "\r\n0;c\r\n\r\n"));
        complete("a quoted chunk extension", reply("8;a=\"b;0\"\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("a chunk extension after a space", reply("8 ; a = b\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("an empty chunk extension", reply("8;\r\n" + BODY + "\r\n0;\r\n\r\n"));
        complete("8-bit characters in a chunk extension", reply("8;\xe9=\xff\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("a chunk extension of 1,000 characters",
                 reply("8;" + QByteArray(1000, 'x') + "\r\n" + BODY + "\r\n0\r\n\r\n"));
        // Qt's client waits for a CR LF in what is chunked.
        complete("chunk lines that end in LF", reply("8\n" + BODY + "\n0\n\n"));
        complete("chunk lines that end in LF and in CR LF", reply("8\n" + BODY + "\r\n0\r\n\n"));
        complete("a trailer", reply("8\r\n" + BODY + "\r\n0\r\nX: y\r\n\r\n"));
        complete("three trailers, one of them folded",
                 reply("8\r\n" + BODY + "\r\n0\r\nA: b\r\nC: d\r\n e\r\nF: g\r\n\r\n"));
        complete("a trailer that is a length", reply("8\r\n" + BODY + "\r\n0\r\nContent-Length: 3\r\n\r\n"));
        complete("trailers that end in LF", reply("8\n" + BODY + "\n0\nX: y\n\n"));
        row("last chunk in a segment of its own", {reply("8\r\n" + BODY + "\r\n"), "0\r\n\r\n"}, Stay, BODY);
        row("every line in a segment of its own", {reply("8\r\n"), BODY, "\r\n", "0\r\n", "X: y\r\n", "\r\n"},
            Stay, BODY);
        complete("surplus after the last chunk", reply(chunks + "surplus"));
        complete("HTTP/1.0, chunked", reply(chunks).replace("HTTP/1.1", "HTTP/1.0"));
        complete("404, chunked", reply(chunks).replace("200 OK", "404 Not Found"));
        complete("chunked, and the connection is to be closed",
                 reply(chunks, "Connection: close\r\nTransfer-Encoding: chunked"));
        complete("chunked and a smaller length", reply(chunks, "Content-Length: 3\r\nTransfer-Encoding: chunked"));
        complete("chunked and a larger length",
                 reply(chunks, "Transfer-Encoding: chunked\r\nContent-Length: 300"));
        complete("chunked and the same length", reply(chunks, "Content-Length: 8\r\nTransfer-Encoding: chunked"));
        complete("Chunked", reply(chunks, "Transfer-Encoding: Chunked"));
        complete("CHUNKED", reply(chunks, "TRANSFER-ENCODING: CHUNKED"));
        complete("chunked without a space", reply(chunks, "Transfer-Encoding:chunked"));
        complete("chunked with spaces around", reply(chunks, "Transfer-Encoding:   chunked   "));
        complete("chunked twice", reply(chunks, "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked"));
        complete("chunked as a list of two", reply(chunks, "Transfer-Encoding: chunked, chunked"));
        complete("chunked with a parameter", reply(chunks, "Transfer-Encoding: chunked;q=1"));
        complete("identity, then chunked", reply(chunks, "Transfer-Encoding: identity, chunked"));
        complete("identity and chunked in two fields",
                 reply(chunks, "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked"));
        complete("gzip, then chunked", reply(chunks, "Transfer-Encoding: gzip, chunked"));
        complete("chunked, then gzip", reply(chunks, "Transfer-Encoding: chunked, gzip"));
        closed("gzip as the transfer's coding", reply(BODY, "Transfer-Encoding: gzip"));
        closed("identity", reply(BODY, "Transfer-Encoding: identity"));
        complete("identity and a length", reply(BODY, "Transfer-Encoding: identity\r\nContent-Length: 8"));
        complete("no transfer coding and a length", reply(BODY, "Transfer-Encoding:\r\nContent-Length: 8"));
        // Qt's client takes every coding whose name holds this word for it, and waits for chunks.
        closed("an unknown transfer coding", reply(BODY, "Transfer-Encoding: x-chunked"));

        complete("size in more digits than 64 bits hold", reply("ffffffffffffffffff\r\n" + BODY + "\r\n0\r\n\r\n"),
                 "");
        complete("size of 64 bits", reply("ffffffffffffffff\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        closed("size of 63 bits", reply("7fffffffffffffff\r\n" + BODY));
        complete("size that is 8 in 64 bits", reply("10000000000000008\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        closed("size that is 8 in 32 bits", reply("100000008\r\n" + BODY));
        complete("a negative size", reply("-8\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        complete("a size with a plus sign", reply("+8\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("a size with a prefix", reply("0x8\r\n" + BODY + "\r\n0\r\n\r\n"));
        complete("a size that is no number", reply("zz\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        complete("a size that begins as a number", reply("8z\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        complete("an empty size", reply("\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        complete("an empty line before the size", reply("\r\n" + chunks));
        complete("an extension without a size", reply(";a=b\r\n" + BODY + "\r\n0\r\n\r\n"), "");
        complete("no size after a chunk", reply("8\r\n" + BODY + "\r\nzz\r\n\r\n"));
        // Qt's client hands on the first of the two chunks.
        complete("no line end after a chunk", reply("3\r\n<a>5\r\nb</a>\r\n0\r\n\r\n"));
        complete("a chunk that is longer than its size", reply("7\r\n" + BODY + "\r\n0\r\n\r\n"), BODY.left(7));
        // Qt's client waits for ever, although the connection is closed.
        nonsense("a chunk that is shorter than its size", reply("9\r\n" + BODY + "\r\n0\r\n\r\n"));
        nonsense("a body that is not chunked as it says", reply(BODY));
    }

    static void codingRows()
    {
        // No coding was offered, so the body is handed on as it came; Qt's client unpacks it.
        const auto reply = [](const QByteArray& coding, const QByteArray& body) {
            return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding
                + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        const QByteArray deflated = qCompress(BODY).mid(4);
        const QByteArray gzipped = QByteArray::fromHex("1f8b0800000000000203b349b44bb2d14fb40300739d687308000000");
        complete("gzip", reply("gzip", gzipped), gzipped);
        complete("x-gzip", reply("x-gzip", gzipped), gzipped);
        complete("deflate", reply("deflate", deflated), deflated);
        complete("gzip that is not", reply("gzip", BODY));
        complete("deflate that is not", reply("deflate", BODY));
        complete("gzip that is cut", reply("gzip", gzipped.left(10)), gzipped.left(10));
        complete("br", reply("br", BODY));
        complete("a coding named identity", reply("identity", BODY));
        complete("an empty coding", reply("", BODY));
        complete("an unknown coding", reply("foo", BODY));
        closed("gzip without a length", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzipped, gzipped);
    }

    static void endRows()
    {
        const QByteArray length = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n";
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        row("closed before anything", {}, Close, "");
        row("reset before anything", {}, Reset, "");
        closed("closed in the version", "HTTP/1.", "");
        closed("closed in the status line", "HTTP/1.1 200", "");
        closed("closed after the status line", "HTTP/1.1 200 OK\r\n", "");
        closed("closed in a field", "HTTP/1.1 200 OK\r\nContent-Le", "");
        closed("closed in the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r", "");
        closed("closed after the head", length, "");
        closed("closed in the body", length + BODY.left(5), BODY.left(5));
        closed("closed after the body", length + BODY);
        closed("closed in the first chunk line", chunked + "8", "");
        closed("closed in a chunk", chunked + "8\r\n" + BODY.left(5), BODY.left(5));
        closed("closed after a chunk", chunked + "8\r\n" + BODY);
        closed("closed before the last chunk", chunked + "8\r\n" + BODY + "\r\n");
        closed("closed in the last chunk", chunked + "8\r\n" + BODY + "\r\n0");
        // Qt's client waits for ever, although the connection is closed.
        closed("closed after the last chunk", chunked + "8\r\n" + BODY + "\r\n0\r\n");
        closed("closed in the trailers", chunked + "8\r\n" + BODY + "\r\n0\r\nX: y");
        row("reset in the status line", {"HTTP/1.1 200"}, Reset, "");
        row("reset in a field", {"HTTP/1.1 200 OK\r\nContent-Le"}, Reset, "");
        row("reset after the head", {length}, Reset, "");
        row("reset in the body", {length + BODY.left(5)}, Reset, BODY.left(5));
        row("reset after the body", {length + BODY}, Reset, BODY);
        row("reset in a body without a length", {"HTTP/1.1 200 OK\r\n\r\n" + BODY}, Reset, BODY);
        row("reset in a chunk", {chunked + "8\r\n" + BODY.left(5)}, Reset, BODY.left(5));
        row("reset before the last chunk", {chunked + "8\r\n" + BODY + "\r\n"}, Reset, BODY);
    }

    static void fieldRows()
    {
        const auto reply = [](const QByteArray& fields) {
            return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: 8\r\n\r\n" + BODY;
        };
        complete("lower-case names", "HTTP/1.1 200 OK\r\ncontent-length: 8\r\n\r\n" + BODY);
        complete("upper-case names", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 8\r\n\r\n" + BODY);
        complete("mixed-case names", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: 8\r\n\r\n" + BODY);
        complete("a field folded by a space", reply("X: a\r\n b\r\n"));
        complete("a field folded by a tab", reply("X: a\r\n\tb\r\n"));
        complete("a field folded twice", reply("X: a\r\n b\r\n   c\r\n"));
        complete("a length folded by a space", "HTTP/1.1 200 OK\r\nContent-Length:\r\n 8\r\n\r\n" + BODY);
        complete("a length folded by a tab", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\t8\r\n\r\n" + BODY);
        complete("a length folded in LF", "HTTP/1.1 200 OK\nContent-Length:\n 8\n\n" + BODY);
        complete("a transfer coding folded",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n8\r\n" + BODY + "\r\n0\r\n\r\n");
        complete("a first field that is folded", "HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 8\r\n\r\n" + BODY);
        complete("a length in a folded line of another field", reply("X: y\r\n Content-Length: 3\r\n"));
        // Qt 6's client ignores every field of a head in which one is malformed, and of one with more than 100.
        complete("a space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 8\r\n\r\n" + BODY);
        complete("a tab before the colon", "HTTP/1.1 200 OK\r\nContent-Length\t: 8\r\n\r\n" + BODY);
        closed("a space in front of the name", "HTTP/1.1 200 OK\r\nX: y\r\n Content-Length: 3\r\n\r\n" + BODY);
        complete("a field without a colon", reply("hello\r\n"));
        closed("a field without a colon, closed", reply("hello\r\n"));
        complete("a field without a name", reply(": hello\r\n"));
        complete("a field without a value", reply("X:\r\n"));
        complete("a colon alone", reply(":\r\n"));
        complete("a field of two colons", reply("X:: y\r\n"));
        complete("a CR in a field", reply("X: a\rb\r\n"));
        complete("8-bit characters in a field", reply("X\xe9: \xff\xfe\r\n"));
        complete("a zero byte in a value", reply(QByteArray("X: a\0b\r\n", 8)));
        complete("a zero byte in a name", reply(QByteArray("X\0Y: a\r\n", 8)));
        complete("a zero byte after the length",
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 8\0\r\n\r\n", 39) + BODY);
        complete("2,000 fields", reply("X-Field: value of it\r\n"_ba.repeated(2000)));
        complete("a field of 60,000 characters", reply("X: " + QByteArray(60000, 'x') + "\r\n"));
        complete("a name of 60,000 characters", reply(QByteArray(60000, 'x') + ": y\r\n"));
        complete("a cookie", reply("Set-Cookie: a=b; path=/\r\n"));
        complete("500 cookies", reply("Set-Cookie: a=b; path=/\r\n"_ba.repeated(500)));
        complete("Connection: close", reply("Connection: close\r\n"));
        complete("Connection: keep-alive", reply("Connection: keep-alive\r\nKeep-Alive: timeout=5, max=100\r\n"));
        complete("Connection: Keep-Alive, Upgrade", reply("Connection: Keep-Alive, Upgrade\r\nUpgrade: h2c\r\n"));
        complete("Proxy-Connection: close", reply("Proxy-Connection: close\r\n"));
        complete("Proxy-Connection: keep-alive", reply("Proxy-Connection: keep-alive\r\n"));
        complete("a strict transport policy", reply("Strict-Transport-Security: max-age=99999\r\n"));
        complete("an old date", reply("Date: Thu, 01 Jan 1970 00:00:00 GMT\r\nExpires: -1\r\nAge: -1\r\n"));
        complete("a content type with any character set", reply("Content-Type: text/xml; charset=\"utf-16\"\r\n"));
        complete("the fields that devices send",
                 reply("SERVER: Linux/1 UPnP/1.1 x/2\r\nEXT:\r\nCONTENT-LANGUAGE: en\r\nCONTENT-TYPE: text/xml\r\n"
                       "DATE: Mon, 01 Jan 2024 00:00:00 GMT\r\nCACHE-CONTROL: no-cache\r\n"));
    }
};

VELMORA_WIRE_TEST_MAIN(HttpClientTest)

#include "tst_httpclient.moc"
