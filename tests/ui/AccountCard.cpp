// The account card's texts and its one guard on what the network hands it.
#include "ui/main/AccountCardModel.h"

#include <QTest>

using namespace Qt::StringLiterals;

class AccountCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labels_data()
    {
        QTest::addColumn<std::optional<qint64>>("units");
        QTest::addColumn<QString>("credits");
        QTest::newRow("unknown balance: no line") << std::optional<qint64>() << QString();
        QTest::newRow("nothing left") << std::optional<qint64>(0) << u"Credits: $0.00"_s;
        QTest::newRow("rounded to cents") << std::optional<qint64>(12345) << u"Credits: $1.23"_s;
        QTest::newRow("overdrawn") << std::optional<qint64>(-5000) << u"Credits: $-0.50"_s;
    }
    void labels()
    {
        QFETCH(std::optional<qint64>, units);
        QTEST(AccountCardModel::creditsLine(units), "credits");
    }

    void amounts()
    {
        QStringList labels;
        for (const QVariant &cents : AccountCardModel().creditAmounts())
            labels << AccountCardModel::amountLabel(cents.toInt());
        QCOMPARE(labels, (QStringList{u"$5.00"_s, u"$10.00"_s, u"$20.00"_s, u"$50.00"_s, u"$100.00"_s, u"$200.00"_s}));
        AccountCardModel card;
        QCOMPARE(card.selectedAmount(), 500);
        card.setSelectedAmount(1234); // not offered: stays
        QCOMPARE(card.selectedAmount(), 500);
        card.setSelectedAmount(20000);
        QCOMPARE(card.selectedAmount(), 20000);
    }

    void checkoutAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << u"https://checkout.stripe.com/c/pay/cs_test_1"_s << true;
        QTest::newRow("http on this machine") << u"http://127.0.0.1:8080/pay"_s << true;
        QTest::newRow("http elsewhere") << u"http://checkout.example/pay"_s << false;
        QTest::newRow("a local file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("a script") << u"javascript:alert(1)"_s << false;
        QTest::newRow("another application's scheme") << u"quorvel://payment-success"_s << false;
    }
    void checkoutAddresses()
    {
        QFETCH(QString, url);
        QTEST(AccountCardModel::isOpenableCheckoutUrl(QUrl(url)), "opens");
    }
};

QTEST_MAIN(AccountCardTest)
#include "AccountCard.moc"
