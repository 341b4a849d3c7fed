#include <tests/support/HttpTest.h>
#include <tests/support/Literals.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmora::Tests;

inline const QByteArray OK("HTTP/1.1 200 OK\r\n");
inline const QByteArray CHUNKED = OK + "Transfer-Encoding: chunked\r\n\r\n";
inline const QByteArray INTERIM("HTTP/1.1 103 Early Hints\r\nX: y\n\n");

namespace {

using Segments = QList<QByteArray>;

/// A reply: pieces of its framing and of its body in turns.
using Pieces = QList<QByteArray>;

/// The rest of a reply with a short body, after the status line and any fields.
QByteArray rest()
{
    return "Content-Length: 8\r\n\r\n" + HttpTest::BODY;
}

/// What the first @p size bytes of a reply hold of its body.
QByteArray bodyWithin(const Pieces& pieces, int size)
{
    QByteArray result;
    for (int i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 1)
            result += pieces.at(i).left(size);
        size -= qMin(size, static_cast<int>(pieces.at(i).size()));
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

void row(const char* name, const Segments& segments, HttpTest::End end, const QByteArray& body = HttpTest::BODY,
         bool fails = false)
{
    QTest::newRow(name) << segments << static_cast<int>(end) << body << fails;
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

/// A reply that fails, with what was read of its body.
void broken(const char* name, const QByteArray& reply, HttpTest::End end, const QByteArray& body = "")
{
    row(name, {reply}, end, body, true);
}

} // namespace

/// The requests and connections of the library's HTTP client. tests/unit/tst_httpreader.cpp tests how it reads
/// replies.
class HttpClientTest : public HttpTest
{
    Q_OBJECT

public:
    using HttpTest::HttpTest;

private:
    /// How far a reply has come. It waits for one of the six connections, or was answered with some bytes.
    enum Stage { Requested, Waiting, Connecting, Answered, InFinished, Finished };

    /// What the owner of a reply does.
    enum Action { Abort, AbortTwice, Delete, DeleteLater, AbortAndDelete, AbortAndDeleteLater, DeleteManager };

private Q_SLOTS:

    void bodyIsHandedOn_data()
    {
        QTest::addColumn<Segments>("segments");
        QTest::addColumn<int>("end");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        complete("length", OK + rest());
        complete("length 0", OK + "Content-Length: 0\r\n\r\n", "");
        complete("chunks", CHUNKED + "3\r\n<a>\r\n5\r\nb</a>\r\n0\r\nX: y\r\n\r\n");
        complete("HTTP/1.0", "HTTP/1.0 200 OK\r\n" + rest());
        complete("Connection: close", OK + "Connection: close\r\n" + rest());
        closed("until the end of the connection", OK + "\r\n" + BODY);
        closed("until the end of the connection, no body", OK + "\r\n", "");
        closed("interim reply, then until the end of the connection", INTERIM + OK + "\r\n" + BODY);
        broken("interim reply alone", INTERIM, Close);
        complete("interim reply", INTERIM + OK + rest());
        row("interim replies in segments of their own", {INTERIM, INTERIM, OK + rest()}, Stay);
        row("last chunk in a segment of its own", {CHUNKED + "8\r\n" + BODY + "\r\n", "0\r\n\r\n"}, Stay);
        row("surplus in a segment of its own", {OK + rest(), "surplus"}, Stay);
        complete("surplus", OK + rest() + "surplus");
        complete("a second reply", OK + rest() + OK + rest());
        complete("a body where there is none", "HTTP/1.1 204 No Content\r\n" + rest(), "");
        broken("not HTTP", "<a>\r\n<b/>\r\n\r\n</a>\r\n", Stay);
        broken("not HTTP, nor a line", BODY, Close);
        broken("ICY", "ICY 200 OK\r\n" + rest(), Stay);
        broken("malformed chunk", CHUNKED + "8\r\n" + BODY + "\r\nzz\r\n\r\n", Stay, BODY);
        broken("shorter than its length", OK + "Content-Length: 9\r\n\r\n" + BODY, Close, BODY);
        const QByteArray large = "0123456789abcde\n"_ba.repeated(65536);
        complete("1 MiB", OK + "Content-Length: 1048576\r\n\r\n" + large, large);
        complete("1 MiB, chunk", CHUNKED + "100000\r\n" + large + "\r\n0\r\n\r\n", large);
        closed("1 MiB, until the end of the connection", OK + "\r\n" + large, large);

        const QByteArray elsewhere("\r\nLocation: http://10.77.1.1:8080/elsewhere.xml");
        const Segments heads = listOf(
            "404 Not Found", "503 Busy\r\nRetry-After: 1", "200 OK" + elsewhere,
            "200 OK\r\nRefresh: 0; url=http://10.77.1.1:8080/elsewhere.xml", "300 Multiple Choices" + elsewhere,
            "301 Moved" + elsewhere, "302 Found" + elsewhere, "303 See Other" + elsewhere, "305 Proxy" + elsewhere,
            "307 Temporary Redirect" + elsewhere, "308 Permanent Redirect" + elsewhere,
            "302 Found\r\nLocation: /desc.xml", "302 Found\r\nLocation: file:///etc/hostname", "401 Unauthorized",
            "401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"",
            "401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"y\", qop=\"auth\"",
            "401 Unauthorized\r\nWWW-Authenticate: Negotiate", "401 Unauthorized\r\nWWW-Authenticate: Foo",
            "401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nConnection: close",
            "407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"",
            "200 OK\r\nStrict-Transport-Security: max-age=99999", "200 OK\r\nConnection: Upgrade\r\nUpgrade: h2c",
            "200 OK\r\nContent-Encoding: gzip", "200 OK\r\nContent-Encoding: deflate",
            "200 OK\r\nContent-Encoding: br");
        for (const QByteArray& head : heads)
            complete(head.constData(), "HTTP/1.1 " + head + "\r\n" + rest());
        // No coding was offered, so the body is handed on as it came.
        const QByteArray gzipped = QByteArray::fromHex("1f8b0800000000000203b349b44bb2d14fb40300739d687308000000");
        closed("gzip", OK + "Content-Encoding: gzip\r\n\r\n" + gzipped, gzipped);
        const QByteArray deflated = qCompress(BODY).mid(4);
        closed("deflate", OK + "Content-Encoding: deflate\r\n\r\n" + deflated, deflated);
    }

    void bodyIsHandedOn()
    {
        QFETCH(const Segments, segments);
        QFETCH(const int, end);
        QFETCH(const QByteArray, body);
        QFETCH(const bool, fails);
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url());
        QVERIFY(!fetch.finishedInGet);
        QVERIFY(serve(segments, static_cast<End>(end), fetch));
        QCOMPARE(fetch.body, body);
        QCOMPARE(fetch.failed, fails);
        QVERIFY(hasFinishedOnce(fetch));
        QCOMPARE(device->requestsFor("GET /elsewhere").size(), 0);
    }

    void segmentsDoNotMatter_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("length") << OK + rest();
        QTest::newRow("chunks") << CHUNKED + "8;a=\"b\"\r\n" + BODY + "\n0\r\nX: y\r\n z\n\r\n";
        QTest::newRow("after an interim reply") << INTERIM + OK + rest();
    }

    void segmentsDoNotMatter()
    {
        QFETCH(const QByteArray, bytes);
        Fetcher fetcher;
        QList<Segments> all;
        for (int cut = 1; cut < bytes.size(); ++cut)
            all << Segments{bytes.left(cut), bytes.mid(cut)};
        for (const int size : {1, 2, 3})
            all << inSegmentsOf(bytes, size);
        for (const Segments& segments : std::as_const(all)) {
            Fetch fetch(fetcher.network, url());
            QVERIFY(serve(segments, Stay, fetch));
            QVERIFY2(fetch.body == BODY, segments.at(0).constData());
        }
    }

    void peerMayEndAtAnyByte_data()
    {
        QTest::addColumn<Pieces>("reply");
        QTest::addColumn<int>("end");
        const auto add = [](const char* name, const Pieces& pieces) {
            QTest::addRow("%s, close", name) << pieces << int(Close);
            QTest::addRow("%s, reset", name) << pieces << int(Reset);
        };
        add("length", {OK + "Content-Length: 8\r\n\r\n", BODY});
        add("no length", {OK + "X: y\r\n\r\n", BODY});
        add("chunks", {CHUNKED + "8;a=b\r\n", BODY, "\r\n8\r\n", BODY, "\r\n0\r\nX: y\r\n\r\n"});
        add("after an interim reply", {INTERIM + OK + "Content-Length: 8\r\n\r\n", BODY});
    }

    void peerMayEndAtAnyByte()
    {
        QFETCH(const Pieces, reply);
        QFETCH(const int, end);
        const QByteArray bytes = reply.join();
        Fetcher fetcher;
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            const int before = served;
            Fetch fetch(fetcher.network, url());
            QVERIFY(serve(cut == 0 ? Segments() : Segments{bytes.left(cut)}, static_cast<End>(end), fetch));
            QVERIFY2(fetch.body == bodyWithin(reply, cut),
                     ("after byte " + QByteArray::number(cut) + ": " + fetch.body).constData());
            QVERIFY(hasFinishedOnce(fetch));
            // Only a request without a whole head is sent again.
            QCOMPARE(served - before, cut < bytes.indexOf("\r\n\r\n") + 4 ? 4 : 1);
        }
    }

    void deviceMayEndTheFirstConnection()
    {
        for (const End end : {Close, Reset}) {
            for (const Segments& first : {Segments(), Segments{OK + "Content-Le"}}) {
                device->forget();
                Fetcher fetcher;
                Fetch fetch(fetcher.network, url());
                Connection* const connection = requestFor();
                QVERIFY(connection);
                send(connection, first);
                endWith(connection, end);
                served = 1;
                QVERIFY(serve({reply(BODY)}, Stay, fetch));
                QCOMPARE(fetch.body, BODY);
                QVERIFY(hasFinishedOnce(fetch));
            }
        }
    }

    void requestIsSentOnce_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QByteArray>("request");
        const auto at = [](const char* location, const QByteArray& request) {
            QTest::newRow(location) << QString(location) << request;
        };
        at("http://10.77.1.1/a", "GET /a HTTP/1.1\r\nHost: 10.77.1.1\r\n\r\n");
        at("HTTP://10.77.1.1:8080/a?b#c", "GET /a?b HTTP/1.1\r\nHost: 10.77.1.1:8080\r\n\r\n");
        at("http://user:secret@10.77.1.1:8080/a", "GET /a HTTP/1.1\r\nHost: 10.77.1.1:8080\r\n\r\n");
    }

    void requestIsSentOnce()
    {
        QFETCH(const QString, location);
        QFETCH(const QByteArray, request);
        ScriptedDevice usual(network, "10.77.1.1", 80);
        // The device wants to know more.
        for (ScriptedDevice* const server : {device.get(), &usual})
            server->script("GET ",
                           "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n" + rest());
        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl(location));
        VERIFY_SOON(fetch.finishes == 1);
        QCOMPARE(fetch.body, BODY);
        const QList<ScriptedDevice::Request> requests = device->requests + usual.requests;
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).bytes, request);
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
        // The thread that looks up names lives on for a while.
        ++allowedDescriptors;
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

    void urlIsRefused_data()
    {
        QTest::addColumn<QString>("location");
        // Nobody answers at the last four of the first list. PIPE is a named pipe.
        const QList<QByteArray> locations = listOf(
            "", "https://10.77.1.1:8080/desc.xml", "ftp://10.77.1.1:8080/desc.xml", "data:,x",
            "data:text/xml,<a>b</a>", "qrc:/desc.xml", "qrc:///desc.xml", "about:blank", "mailto:a@b",
            "gopher://10.77.1.1:8080/", "httpx://10.77.1.1:8080/desc.xml", "preconnect-http://10.77.1.1:8080/",
            "unix+http://10.77.1.1:8080/", "//10.77.1.1:8080/desc.xml", "/desc.xml", "desc.xml",
            "10.77.1.1:8080/desc.xml", "10.77.1.1", "?a=b", "#a", ":/desc.xml", "http:", "http://",
            "http:///desc.xml", "http:/desc.xml", "http:desc.xml", "http://:8080/desc.xml",
            "http://10.77.1.1:99999/desc.xml", "http://10.77.1.1:x/desc.xml", "http://10.77.1.1 :8080/desc.xml",
            "http://[10.77.1.1]:8080/desc.xml", "http://10.77.1.1:9/desc.xml", "http://10.77.1.1:0/desc.xml",
            "http://10.78.1.1:8080/desc.xml", "http://nobody.invalid/desc.xml");
        for (const QByteArray& location :
             locations + listOf("PIPE", "file:PIPE", "file://PIPE", "FILE://PIPE", "file://localhostPIPE"))
            QTest::newRow(location.isEmpty() ? "no URL" : location.constData()) << QString(location);
    }

    void urlIsRefused()
    {
        QFETCH(QString, location);
        // The thread that looks up names lives on for a while.
        if (location.contains("nobody"))
            ++allowedDescriptors;
        const QTemporaryDir folder;
        const QByteArray path = QFile::encodeName(folder.filePath("pipe"));
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        location.replace("PIPE", QFile::decodeName(path));
        // Whoever opens the pipe goes on, since it has a writer already.
        const int writer = open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(writer != -1 && watch != -1);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_OPEN | IN_ACCESS) != -1);

        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl(location));
        QVERIFY(!fetch.finishedInGet);
        VERIFY_SOON(fetch.finishes > 0);
        QVERIFY(fetch.failed);
        QCOMPARE(fetch.body, QByteArray());
        QVERIFY(hasFinishedOnce(fetch));
        QVERIFY(device->accepted.isEmpty());
        char event[4096];
        QCOMPARE(static_cast<int>(read(watch, event, sizeof event)), -1);
        QCOMPARE(errno, EAGAIN);
        close(writer);
        close(watch);
    }

    void otherOperationsAreThoseOfQt()
    {
        Fetcher fetcher;
        const std::unique_ptr<QNetworkReply> reply(fetcher.network.head(QNetworkRequest(QUrl("data:,x"))));
        QVERIFY(!reply->inherits("Velmora::SSDP::HttpReply"));
        VERIFY_SOON(reply->isFinished());
    }

    void connectionIsReused_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("isReused");
        QTest::newRow("length") << OK + rest() << true;
        QTest::newRow("no body") << "HTTP/1.1 204 No Content\r\n\r\n"_ba << true;
        QTest::newRow("chunks") << CHUNKED + "8\r\n" + BODY + "\r\n0\r\nX: y\r\n\r\n" << true;
        QTest::newRow("interim reply") << INTERIM + OK + rest() << true;
        QTest::newRow("a cookie") << OK + "Set-Cookie: a=b\r\n" + rest() << true;
        QTest::newRow("Connection: close") << OK + "Connection: close\r\n" + rest() << false;
        QTest::newRow("HTTP/1.0") << "HTTP/1.0 200 OK\r\n" + rest() << false;
        // Who sends more than it announces cannot be understood a second time.
        QTest::newRow("surplus") << OK + rest() + "surplus" << false;
        const QByteArray another = reply("bad");
        QTest::newRow("a second reply nobody has requested") << OK + rest() + another << false;
        QTest::newRow("surplus after the last chunk") << CHUNKED + "0\r\n\r\n" + another << false;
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
        QCOMPARE(device->requests.size(), 2);
        QCOMPARE(device->accepted.size(), isReused ? 1 : 2);
        QCOMPARE(device->requests.at(0).connection == device->requests.at(1).connection, isReused);
        QVERIFY(!device->requests.at(1).bytes.toLower().contains("cookie"));
        // The device would keep it open.
        QVERIFY(hasFinishedOnce(*second));
        QVERIFY(fetch.reply && second->reply);
        QCOMPARE(fetch.finishes, 1);
    }

    void reusedConnectionThatEndsIsTriedAgain_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("wasRequested");
        QTest::newRow("closed before the second request") << int(Close) << false;
        QTest::newRow("reset before the second request") << int(Reset) << false;
        QTest::newRow("closed after the second request") << int(Close) << true;
        QTest::newRow("reset after the second request") << int(Reset) << true;
    }

    void reusedConnectionThatEndsIsTriedAgain()
    {
        QFETCH(const int, end);
        QFETCH(const bool, wasRequested);
        device->script("GET /1 ", reply(BODY));
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url("/1"));
        std::unique_ptr<Fetch> second;
        connect(&fetch, &Fetch::handled, this, [&] {
            if (!wasRequested)
                endWith(device->accepted.at(0), static_cast<End>(end));
            second = std::make_unique<Fetch>(fetcher.network, url("/2"));
        });
        if (wasRequested) {
            QVERIFY(requestFor("/2"));
            QCOMPARE(device->accepted.size(), 1);
            endWith(device->accepted.at(0), static_cast<End>(end));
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
        QVERIFY(hasFinishedOnce(*second));
        QCOMPARE(fetch.finishes, 1);
        QCOMPARE(device->accepted.size(), 2);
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
        QVERIFY(hasFinishedOnce(*second));
        QCOMPARE(device->accepted.size(), 2);
        QCOMPARE(device->requestsFor("GET /2 ").size(), 2);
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
        QCOMPARE(device->accepted.size(), 6);
        for (const char* const first : {"/1 ", "/2 ", "/3 ", "/4 ", "/5 ", "/6 "})
            QCOMPARE(device->requestsFor("GET "_ba + first).size(), 1);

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
        QCOMPARE(device->accepted.size(), 7);

        for (const char* const path : {"1", "2", "4", "6", "7", "8"})
            device->requestsFor("GET /"_ba + path + ' ').at(0).connection->send(reply(path));
        for (const std::unique_ptr<Fetch>& fetch : fetches) {
            VERIFY_SOON(fetch->finishes == 1);
            QCOMPARE('/' + fetch->body, fetch->reply->url().path().toLatin1());
        }
        QVERIFY(allCloses());
        QCOMPARE(device->requests.size(), 8);
    }

    void manyRequestsTakeSixConnections()
    {
        device->script("GET ", reply(BODY));
        Fetcher fetcher;
        std::vector<std::unique_ptr<Fetch>> fetches;
        fetches.reserve(1000);
        for (int i = 0; i < 1000; ++i)
            fetches.push_back(std::make_unique<Fetch>(fetcher.network, url()));
        for (const std::unique_ptr<Fetch>& fetch : fetches) {
            VERIFY_SOON(fetch->finishes == 1);
            QCOMPARE(fetch->body, BODY);
        }
        QCOMPARE(device->requests.size(), 1000);
        QCOMPARE(device->accepted.size(), 6);
        QVERIFY(allCloses());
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
        QCOMPARE(device->accepted.size(), 8);
    }

    void replyMayGoAtAnyStage_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("action");
        const auto add = [](const char* name, Stage stage, const QByteArray& answer = "") {
            const auto with = [&](const char* what, Action action) {
                QTest::addRow("%s, %s", name, what) << int(stage) << answer << int(action);
            };
            with("abort()", Abort);
            with("abort() twice", AbortTwice);
            with("delete", Delete);
            with("deleteLater()", DeleteLater);
            with("abort() and delete", AbortAndDelete);
            with("abort() and deleteLater()", AbortAndDeleteLater);
            with("the network access is deleted", DeleteManager);
        };
        add("requested", Requested);
        add("waiting for a connection", Waiting);
        add("connecting", Connecting);
        add("sent", Answered);
        add("in the status line", Answered, "HTTP/1.1 20");
        add("in the head", Answered, OK + "Content");
        add("after the head", Answered, OK + "Content-Length: 8\r\n\r\n");
        add("in the body", Answered, OK + "Content-Length: 8\r\n\r\n" + BODY.left(3));
        add("in a chunk line", Answered, CHUNKED + "8;a");
        add("in a chunk", Answered, CHUNKED + "8\r\n" + BODY.left(3));
        add("in a body until the end of the connection", Answered, OK + "\r\n" + BODY);
        add("in a slot of finished()", InFinished);
        add("finished", Finished);
    }

    void replyMayGoAtAnyStage()
    {
        QFETCH(const int, stage);
        QFETCH(const QByteArray, answer);
        QFETCH(const int, action);
        if (stage == Connecting) {
            // Its queue stays full, so it takes no connection in any other test either.
            device.reset();
            device = std::make_unique<ScriptedDevice>(network, "10.77.1.1", quint16(8080));
            device->holdConnections();
        }
        auto fetcher = std::make_unique<Fetcher>();
        std::vector<std::unique_ptr<Fetch>> six;
        for (int i = 0; i < 6 && stage == Waiting; ++i)
            six.push_back(std::make_unique<Fetch>(fetcher->network, url("/six")));
        auto fetch = std::make_unique<Fetch>(fetcher->network, url());
        const bool isDeleted = action == Delete || action == AbortAndDelete;
        const bool isDeletedLater = action == DeleteLater || action == AbortAndDeleteLater;
        const bool isAborted = action != Delete && action != DeleteLater && action != DeleteManager;
        const auto act = [&] {
            QNetworkReply* const reply = fetch->reply;
            if (isAborted)
                reply->abort();
            if (action == AbortTwice)
                reply->abort();
            if (isDeleted)
                delete reply;
            if (isDeletedLater)
                reply->deleteLater();
            if (action == DeleteManager)
                fetcher.reset();
        };
        if (stage == Waiting)
            VERIFY_SOON(device->requests.size() == 6);
        if (stage == Answered) {
            Connection* const connection = requestFor();
            QVERIFY(connection);
            connection->send(answer);
            VERIFY_SOON(connection->wasRead());
        }
        if (stage == InFinished || stage == Finished)
            device->script("GET ", reply(BODY));
        if (stage == Finished)
            VERIFY_SOON(fetch->finishes == 1);
        bool acted = false;
        const auto actOnce = [&] {
            if (!acted)
                act();
            acted = true;
        };
        if (stage == InFinished)
            connect(fetch->reply, &QNetworkReply::finished, this, actOnce);
        else
            actOnce();
        VERIFY_SOON(acted);
        const int finishes = isAborted || stage == InFinished || stage == Finished ? 1 : 0;
        QCOMPARE(fetch->finishes, finishes);
        VERIFY_SOON(!fetch->reply || action == Abort || action == AbortTwice);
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
            QCOMPARE(device->requestsFor("GET /next.xml ").size(), 1);
        }
        fetch.reset();
        fetcher.reset();
        if (stage == Connecting)
            device.reset();
    }
};

VELMORA_WIRE_TEST_MAIN(HttpClientTest)

#include "tst_httpclient.moc"
