#include <tests/support/HttpTest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmora::Tests;

inline const QByteArray OK("HTTP/1.1 200 OK\r\n");
inline const QByteArray CHUNKED = OK + "Transfer-Encoding: chunked\r\n\r\n";
inline const QByteArray INTERIM("HTTP/1.1 103 Early Hints\r\nX: y\n\n");

namespace {

/// A reply: pieces of its framing and of its body in turn.
using Pieces = QList<QByteArray>;

/// Returns the end of a reply with a short body: what follows the status line and the other fields.
QByteArray rest()
{
    return "Content-Length: 8\r\n\r\n" + HttpTest::BODY;
}

/// Returns the part of the body in the first @p size bytes of a reply.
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

} // namespace

/// The requests and connections of the library's HTTP client. tests/unit/tst_httpreader.cpp tests how it reads
/// replies.
class HttpClientTest : public HttpTest
{
    Q_OBJECT

public:
    /// The stage of a request. Waiting: for one of the six connections. Answered: a part of the reply was sent.
    enum Stage { Requested, Waiting, Connecting, Answered, InFinished, Finished };
    Q_ENUM(Stage)

    /// What the owner of a reply does.
    enum Action { Abort, AbortTwice, Delete, DeleteLater, AbortAndDelete, AbortAndDeleteLater, DeleteManager };
    Q_ENUM(Action)

private:
    /// A fetch of /1 and, when it is handled, one of /2.
    struct TwoFetches
    {
        explicit TwoFetches(const std::function<void()>& between = [] {})
        {
            connect(&first, &Fetch::handled, &first, [this, between] {
                between();
                second = std::make_unique<Fetch>(fetcher.network, url("/2"));
            });
        }

        Fetcher fetcher;
        Fetch first{fetcher.network, url("/1")};
        std::unique_ptr<Fetch> second;
    };

    /// Requests /1, /2 and so on.
    static Fetches fetchAll(Fetcher& fetcher, int count)
    {
        Fetches result;
        for (int i = 1; i <= count; ++i)
            result.push_back(std::make_unique<Fetch>(fetcher.network, url('/' + QByteArray::number(i))));
        return result;
    }

private Q_SLOTS:
    void bodyIsHandedOn_data()
    {
        const Table<QList<QByteArray>, End, QByteArray, bool> row("segments", "end", "body", "fails");
        const auto complete = [&](const QByteArray& name, const QByteArray& reply, const QByteArray& body = BODY) {
            row(name, {reply}, Stay, body, false);
        };
        const auto closed = [&](const char* name, const QByteArray& reply, const QByteArray& body = BODY) {
            row(name, {reply}, Close, body, false);
        };
        complete("length", OK + rest());
        complete("length 0", OK + "Content-Length: 0\r\n\r\n", "");
        complete("chunks", CHUNKED + "3\r\n<a>\r\n5\r\nb</a>\r\n0\r\nX: y\r\n\r\n");
        complete("surplus", OK + rest() + "surplus");
        closed("until the end of the connection", OK + "\r\n" + BODY);
        closed("until the end of the connection, no body", OK + "\r\n", "");
        closed("interim reply, then until the end of the connection", INTERIM + OK + "\r\n" + BODY);

        row("interim replies in segments of their own", {INTERIM, INTERIM, OK + rest()}, Stay, BODY, false);
        row("last chunk in its own segment", {CHUNKED + "8\r\n" + BODY + "\r\n", "0\r\n\r\n"}, Stay, BODY, false);
        row("surplus in its own segment", {OK + rest(), "surplus"}, Stay, BODY, false);
        QList<QByteArray> bytes;
        for (const char byte : INTERIM + CHUNKED + "8;a=\"b\"\r\n" + BODY + "\n0\r\nX: y\r\n z\n\r\n")
            bytes << QByteArray(1, byte);
        row("every byte in its own segment", bytes, Stay, BODY, false);

        row("interim reply alone", {INTERIM}, Close, "", true);
        row("not HTTP", {"<a>\r\n<b/>\r\n\r\n</a>\r\n"}, Stay, "", true);
        row("not HTTP and not a line", {BODY}, Close, "", true);
        row("malformed chunk", {CHUNKED + "8\r\n" + BODY + "\r\nzz\r\n\r\n"}, Stay, BODY, true);
        row("shorter than its length", {OK + "Content-Length: 9\r\n\r\n" + BODY}, Close, BODY, true);

        const QByteArray large = "0123456789abcde\n"_ba.repeated(65536);
        complete("1 MiB", OK + "Content-Length: 1048576\r\n\r\n" + large, large);
        complete("1 MiB, chunk", CHUNKED + "100000\r\n" + large + "\r\n0\r\n\r\n", large);
        closed("1 MiB, until the end of the connection", OK + "\r\n" + large, large);

        const QByteArray elsewhere("\r\nLocation: http://10.77.1.1:8080/elsewhere.xml");
        const QList<QByteArray> heads = listOf(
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
            complete(head, "HTTP/1.1 " + head + "\r\n" + rest());
        // The client offers no coding, so it does not decode the body.
        const QByteArray gzipped = QByteArray::fromHex("1f8b0800000000000203b349b44bb2d14fb40300739d687308000000");
        closed("gzip", OK + "Content-Encoding: gzip\r\n\r\n" + gzipped, gzipped);
        const QByteArray deflated = qCompress(BODY).mid(4);
        closed("deflate", OK + "Content-Encoding: deflate\r\n\r\n" + deflated, deflated);
    }

    void bodyIsHandedOn()
    {
        QFETCH(const QList<QByteArray>, segments);
        QFETCH(const End, end);
        QFETCH(const QByteArray, body);
        QFETCH(const bool, fails);
        Fetcher fetcher;
        Fetch fetch(fetcher.network, url());
        QVERIFY(!fetch.finishedInGet);
        QVERIFY(serve(segments, end, fetch));
        QCOMPARE(fetch.body, body);
        QCOMPARE(fetch.failed, fails);
        QVERIFY(hasFinishedOnce(fetch));
        QCOMPARE(device->requestsFor("GET /elsewhere").size(), 0);
    }

    void peerMayEndAtAnyByte_data()
    {
        const Table<Pieces, End> row("reply", "end");
        const auto add = [&](const QByteArray& name, const Pieces& pieces) {
            row(name + ", close", pieces, Close);
            row(name + ", reset", pieces, Reset);
        };
        add("length", {OK + "Content-Length: 8\r\n\r\n", BODY});
        add("no length", {OK + "X: y\r\n\r\n", BODY});
        add("chunks", {CHUNKED + "8;a=b\r\n", BODY, "\r\n8\r\n", BODY, "\r\n0\r\nX: y\r\n\r\n"});
        add("after an interim reply", {INTERIM + OK + "Content-Length: 8\r\n\r\n", BODY});
    }

    void peerMayEndAtAnyByte()
    {
        QFETCH(const Pieces, reply);
        QFETCH(const End, end);
        const QByteArray bytes = reply.join();
        Fetcher fetcher;
        for (int cut = 0; cut <= bytes.size(); ++cut) {
            const int before = served;
            Fetch fetch(fetcher.network, url());
            QVERIFY(serve(cut == 0 ? QList<QByteArray>() : QList<QByteArray>{bytes.left(cut)}, end, fetch));
            QVERIFY2(fetch.body == bodyWithin(reply, cut),
                     ("after byte " + QByteArray::number(cut) + ": " + fetch.body).constData());
            QVERIFY(hasFinishedOnce(fetch));
            // A request is sent again only if the head of its reply was not complete.
            QCOMPARE(served - before, cut < bytes.indexOf("\r\n\r\n") + 4 ? 4 : 1);
        }
    }

    void deviceMayEndTheFirstConnection()
    {
        for (const End end : {Close, Reset}) {
            for (const QList<QByteArray>& first : {QList<QByteArray>(), QList<QByteArray>{OK + "Content-Le"}}) {
                device->forget();
                Fetcher fetcher;
                Fetch fetch(fetcher.network, url());
                Connection* const connection = requestFor("GET ");
                QVERIFY(connection);
                sendSegments(connection, first);
                endWith(connection, end);
                served = 1;
                QVERIFY(serve({reply(BODY)}, Stay, fetch));
                QCOMPARE(fetch.body, BODY);
                QVERIFY(hasFinishedOnce(fetch));
            }
        }
    }

    void requestIsSentOnceToPort80()
    {
        ScriptedDevice usual(network, "10.77.1.1", 80);
        usual.script("GET ", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n" + rest());
        Fetcher fetcher;
        Fetch fetch(fetcher.network, QUrl("HTTP://user:secret@10.77.1.1/a?b#c"));
        VERIFY_SOON(fetch.finishes == 1);
        QCOMPARE(fetch.body, BODY);
        QCOMPARE(usual.requests.size(), 1);
        QCOMPARE(usual.requests.at(0).bytes, "GET /a?b HTTP/1.1\r\nHost: 10.77.1.1\r\n\r\n"_ba);
    }

    void hostMayBe_data()
    {
        const Table<QString> row("host");
        row("an address", "127.0.0.1");
        row("an IPv6 address", "[::1]");
        row("a name", "localhost");
    }

    void hostMayBe()
    {
        QFETCH(const QString, host);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::Any));
        if (!server.serverAddress().isEqual(QHostAddress(QHostAddress::Any)) && host.startsWith(QLatin1Char('[')))
            QSKIP("this system has no IPv6");
        // The thread that looks up names continues for a while.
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
        const Table<QString> row("location");
        // Nobody answers the last four. PIPE is a named pipe.
        const QList<QByteArray> locations = listOf(
            "", "https://10.77.1.1:8080/desc.xml", "ftp://10.77.1.1:8080/desc.xml", "data:,x",
            "data:text/xml,<a>b</a>", "qrc:/desc.xml", "qrc:///desc.xml", "about:blank", "mailto:a@b",
            "gopher://10.77.1.1:8080/", "httpx://10.77.1.1:8080/desc.xml", "preconnect-http://10.77.1.1:8080/",
            "unix+http://10.77.1.1:8080/", "//10.77.1.1:8080/desc.xml", "/desc.xml", "desc.xml",
            "10.77.1.1:8080/desc.xml", "10.77.1.1", "?a=b", "#a", ":/desc.xml", "http:", "http://",
            "http:///desc.xml", "http:/desc.xml", "http:desc.xml", "http://:8080/desc.xml",
            "http://10.77.1.1:99999/desc.xml", "http://10.77.1.1:x/desc.xml", "http://10.77.1.1 :8080/desc.xml",
            "http://[10.77.1.1]:8080/desc.xml", "PIPE", "file:PIPE", "file://PIPE", "FILE://PIPE",
            "file://localhostPIPE", "http://10.77.1.1:9/desc.xml", "http://10.77.1.1:0/desc.xml",
            "http://10.78.1.1:8080/desc.xml", "http://nobody.invalid/desc.xml");
        for (const QByteArray& location : locations)
            row(location.isEmpty() ? "no URL" : location, location);
    }

    void urlIsRefused()
    {
        QFETCH(QString, location);
        // The thread that looks up names continues for a while.
        if (location.contains("nobody"))
            ++allowedDescriptors;
        const QTemporaryDir folder;
        const QByteArray path = QFile::encodeName(folder.filePath("pipe"));
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
        location.replace("PIPE", QFile::decodeName(path));
        // The pipe has a writer, so a reader that opens it does not block.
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
        const Table<QByteArray, bool> row("firstReply", "isReused");
        const QByteArray second = reply("bad");
        row("length", OK + rest(), true);
        row("no body", "HTTP/1.1 204 No Content\r\n\r\n", true);
        row("chunks", CHUNKED + "8\r\n" + BODY + "\r\n0\r\nX: y\r\n\r\n", true);
        row("interim reply", INTERIM + OK + rest(), true);
        row("a cookie", OK + "Set-Cookie: a=b\r\n" + rest(), true);
        row("Connection: close", OK + "Connection: close\r\n" + rest(), false);
        row("HTTP/1.0", "HTTP/1.0 200 OK\r\n" + rest(), false);
        // If a device sends more than it announces, the library does not know where the next reply begins.
        row("surplus", OK + rest() + "surplus", false);
        row("a second reply that nobody has requested", OK + rest() + second, false);
        row("surplus after the last chunk", CHUNKED + "0\r\n\r\n" + second, false);
    }

    void connectionIsReused()
    {
        QFETCH(const QByteArray, firstReply);
        QFETCH(const bool, isReused);
        device->script("GET /1 ", firstReply);
        device->script("GET /2 ", reply("second"));
        const TwoFetches fetches;
        VERIFY_SOON(fetches.second && fetches.second->finishes == 1);
        QVERIFY(firstReply.contains(fetches.first.body));
        QCOMPARE(fetches.second->body, "second"_ba);
        QCOMPARE(device->requests.size(), 2);
        QCOMPARE(device->accepted.size(), isReused ? 1 : 2);
        QCOMPARE(device->requests.at(0).connection == device->requests.at(1).connection, isReused);
        QVERIFY(!device->requests.at(1).bytes.toLower().contains("cookie"));
        // The device would keep the connection open.
        QVERIFY(hasFinishedOnce(*fetches.second));
        QVERIFY(fetches.first.reply && fetches.second->reply);
        QCOMPARE(fetches.first.finishes, 1);
    }

    void reusedConnectionThatEndsIsTriedAgain_data()
    {
        const Table<End, bool> row("end", "wasRequested");
        row("closed before the second request", Close, false);
        row("reset before the second request", Reset, false);
        row("closed after the second request", Close, true);
        row("reset after the second request", Reset, true);
    }

    void reusedConnectionThatEndsIsTriedAgain()
    {
        QFETCH(const End, end);
        QFETCH(const bool, wasRequested);
        device->script("GET /1 ", reply(BODY));
        const TwoFetches fetches([&] {
            if (!wasRequested)
                endWith(device->accepted.at(0), end);
        });
        if (wasRequested) {
            QVERIFY(requestFor("GET /2 "));
            QCOMPARE(device->accepted.size(), 1);
            endWith(device->accepted.at(0), end);
        }
        VERIFY_SOON(device->accepted.size() == 2);
        Connection* const again = device->accepted.at(1);
        VERIFY_SOON(again->received.endsWith("\r\n\r\n"));
        QVERIFY(again->received.startsWith("GET /2 "));
        QCOMPARE(fetches.second->finishes, 0);
        again->send(reply("second"));
        VERIFY_SOON(fetches.second->finishes == 1);
        QCOMPARE(fetches.second->body, "second"_ba);
        QVERIFY(!fetches.second->failed);
        QVERIFY(hasFinishedOnce(*fetches.second));
        QCOMPARE(fetches.first.finishes, 1);
        QCOMPARE(device->accepted.size(), 2);
    }

    void reusedConnectionIsTriedAgainOnce()
    {
        device->script("GET /1 ", reply(BODY));
        const TwoFetches fetches;
        VERIFY_SOON(fetches.second != nullptr);
        served = 1;
        QVERIFY(serve({}, Close, *fetches.second));
        QCOMPARE(fetches.second->body, QByteArray());
        QVERIFY(fetches.second->failed);
        QVERIFY(hasFinishedOnce(*fetches.second));
        QCOMPARE(device->accepted.size(), 2);
        QCOMPARE(device->requestsFor("GET /2 ").size(), 2);
    }

    void sixConnectionsToOneHost()
    {
        ScriptedDevice other(network, "10.77.1.2");
        other.script("GET ", reply(BODY));
        Fetcher fetcher;
        const Fetches fetches = fetchAll(fetcher, 8);
        VERIFY_SOON(device->requests.size() == 6);
        // Another host has its own connections.
        Fetch another(fetcher.network, url("/9", "10.77.1.2"));
        VERIFY_SOON(another.finishes == 1);
        QCOMPARE(device->accepted.size(), 6);
        for (const char* const first : {"/1 ", "/2 ", "/3 ", "/4 ", "/5 ", "/6 "})
            QCOMPARE(device->requestsFor("GET "_ba + first).size(), 1);

        const QPointer<Connection> third = requestFor("GET /3 ");
        third->send(reply("3"));
        VERIFY_SOON(device->requests.size() == 7);
        QVERIFY(device->requests.at(6).bytes.startsWith("GET /7 "));
        QCOMPARE(device->requests.at(6).connection, third);
        const QPointer<Connection> fifth = requestFor("GET /5 ");
        fifth->send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n5");
        VERIFY_SOON(device->requests.size() == 8);
        QVERIFY(device->requests.at(7).bytes.startsWith("GET /8 "));
        VERIFY_SOON(!fifth->isOpen());
        QCOMPARE(device->accepted.size(), 7);

        for (const char* const path : {"1", "2", "4", "6", "7", "8"})
            requestFor("GET /"_ba + path + ' ')->send(reply(path));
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
        const Fetches fetches = fetchAll(fetcher, 1000);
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
        Fetches fetches = fetchAll(fetcher, 9);
        VERIFY_SOON(device->requests.size() == 6);
        // The seventh waits for a connection, so it is never sent.
        fetches.at(6)->reply->abort();
        QCOMPARE(fetches.at(6)->finishes, 1);
        const QPointer<Connection> first = requestFor("GET /1 ");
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
        const Table<Stage, QByteArray, Action> row("stage", "answer", "action");
        const auto add = [&](const QByteArray& name, Stage stage, const QByteArray& answer = "") {
            row(name + ", abort()", stage, answer, Abort);
            row(name + ", abort() twice", stage, answer, AbortTwice);
            row(name + ", delete", stage, answer, Delete);
            row(name + ", deleteLater()", stage, answer, DeleteLater);
            row(name + ", abort() and delete", stage, answer, AbortAndDelete);
            row(name + ", abort() and deleteLater()", stage, answer, AbortAndDeleteLater);
            row(name + ", the network access is deleted", stage, answer, DeleteManager);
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
        QFETCH(const Stage, stage);
        QFETCH(const QByteArray, answer);
        QFETCH(const Action, action);
        if (stage == Connecting) {
            makeDevice();
            device->holdConnections();
        }
        auto fetcher = std::make_unique<Fetcher>();
        Fetches six = fetchAll(*fetcher, stage == Waiting ? 6 : 0);
        auto fetch = std::make_unique<Fetch>(fetcher->network, url());
        const bool isAborted = action != Delete && action != DeleteLater && action != DeleteManager;
        bool acted = false;
        const auto actOnce = [&] {
            if (acted)
                return;
            acted = true;
            QNetworkReply* const reply = fetch->reply;
            if (isAborted)
                reply->abort();
            if (action == AbortTwice)
                reply->abort();
            if (action == Delete || action == AbortAndDelete)
                delete reply;
            if (action == DeleteLater || action == AbortAndDeleteLater)
                reply->deleteLater();
            if (action == DeleteManager)
                fetcher.reset();
        };
        if (stage == Waiting)
            VERIFY_SOON(device->requests.size() == 6);
        if (stage == Answered) {
            Connection* const connection = requestFor("GET ");
            QVERIFY(connection);
            QVERIFY(send(connection, answer));
        }
        if (stage == InFinished || stage == Finished)
            device->script("GET ", reply(BODY));
        if (stage == Finished)
            VERIFY_SOON(fetch->finishes == 1);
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
        // Its queue stays full, so no other test can use it.
        if (stage == Connecting)
            device.reset();
    }
};

VELMORA_WIRE_TEST_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
