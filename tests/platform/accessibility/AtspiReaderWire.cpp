#include "platform/accessibility/AtspiReaderWire.h"

#include <QTest>

using namespace AtspiReaderWire;

// What the reader and its helper process say to each other, as the socket delivers it: in pieces, several
// messages at once, texts with line feeds and bytes of every kind.
class AtspiReaderWireTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersArriveWholeWhateverThePieces()
    {
        Snapshot full;
        full.windowTitle = "Report \xe2\x80\x94 Editor";
        full.hasFocusedElement = true;
        full.role = "text";
        full.text = std::string("line one\nline two\n\n3 \xf0\x9f\x91\x8d", 25);
        full.text->push_back('\0'); // not an end of anything
        full.selectedText = "";
        Snapshot none;
        none.focusedElementStatus = -1;
        const std::string stream = encode(ReadAnswer{7, full}) + encode(WarmUpAnswer{8, true})
            + encode(ReadAnswer{9, none}) + "nonsense line\n" + encode(WarmUpAnswer{10, false});

        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(64), stream.size()}) {
            std::string received;
            std::vector<Answer> answers;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                received.append(stream, at, piece);
                while (auto answer = takeAnswer(received))
                    answers.push_back(std::move(*answer));
            }
            QVERIFY(received.empty());
            QCOMPARE(answers.size(), std::size_t(4));
            const auto &first = std::get<ReadAnswer>(answers[0]);
            QCOMPARE(first.id, std::uint64_t(7));
            QCOMPARE(first.snapshot.windowTitle, full.windowTitle);
            QVERIFY(first.snapshot.hasFocusedElement);
            QCOMPARE(first.snapshot.role, full.role);
            QCOMPARE(first.snapshot.text, full.text);
            QCOMPARE(first.snapshot.selectedText, std::optional<std::string>(""));
            QCOMPARE(std::get<WarmUpAnswer>(answers[1]).id, std::uint64_t(8));
            QVERIFY(std::get<WarmUpAnswer>(answers[1]).answered);
            const auto &third = std::get<ReadAnswer>(answers[2]);
            QCOMPARE(third.snapshot.focusedElementStatus, -1);
            QVERIFY(!third.snapshot.hasFocusedElement && !third.snapshot.windowTitle && !third.snapshot.text);
            QVERIFY(!std::get<WarmUpAnswer>(answers[3]).answered);
        }
    }

    void requestsRoundTrip()
    {
        std::string received = encode(ReadRequest{1, 4242, 131}) + "read x y z\n" + encode(WarmUpRequest{2, 77})
            + "warm 3 78\n" + encode(WarmUpRequest{4, 79, true});
        const auto read = takeRequest(received);
        QVERIFY(read && std::holds_alternative<ReadRequest>(*read));
        QCOMPARE(std::get<ReadRequest>(*read).processId, std::int64_t(4242));
        QCOMPARE(std::get<ReadRequest>(*read).millisecondsLeft, std::int64_t(131));
        const auto warmUp = takeRequest(received); // the malformed line is dropped
        QVERIFY(warmUp && std::holds_alternative<WarmUpRequest>(*warmUp));
        QCOMPARE(std::get<WarmUpRequest>(*warmUp).id, std::uint64_t(2));
        QVERIFY(!std::get<WarmUpRequest>(*warmUp).findFocus);
        // A warm-up without its focus word is dropped too: the helper would not know which kind it is.
        const auto focusing = takeRequest(received);
        QVERIFY(focusing && std::holds_alternative<WarmUpRequest>(*focusing));
        QCOMPARE(std::get<WarmUpRequest>(*focusing).processId, std::int64_t(79));
        QVERIFY(std::get<WarmUpRequest>(*focusing).findFocus);
        QVERIFY(!takeRequest(received));
        QVERIFY(received.empty());
    }
};

QTEST_GUILESS_MAIN(AtspiReaderWireTest)
#include "AtspiReaderWire.moc"
