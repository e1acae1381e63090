// The distributor customisation: what a reseller's file switches, and how a faulty file is
// refused as a whole with its errors in the log.
#include "PeakMemory.h"
#include "ProgramRun.h"
#include "RunLog.h"
#include "shell/DistributorRecord.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::runLogLines;

const char* const validFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Distributor id="acme">
  <HomePage enabled="1"/>
  <LatestNews enabled="1"/>
  <CheckForUpdates enabled="0"/>
  <AboutBoxText>Sold by &lt;i&gt;Acme&lt;/i&gt;</AboutBoxText>
  <Email support="help@acme.example"/>
</Distributor>
)";

class Distributor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // argc and argv are static because QApplication keeps referring to them for as long as it
        // exists, so they must outlive each test's application object.
        static int argc = 1;
        static char name[] = "distributor-test";
        static char* argv[] = {name, nullptr};
        // A fresh application is made per test and destroyed in TearDown, so no test sees
        // another's application state.
        m_application = std::make_unique<QApplication>(argc, argv);
        // An ASSERT in SetUp stops the test before its body if the temporary folder could not be
        // created.
        ASSERT_TRUE(m_folder.isValid());
    }
    void TearDown() override
    {
        // Clears the process-wide distributor folder before the application goes, so a record set
        // by one test, as in TheProcessRecordIsReadOnceFromItsFolder, does not carry over to the
        // next.
        setDistributorFolder(QString());
        m_application.reset();
    }

    // load takes only the folder and looks in it for distributor.xml and distributor.png, as the
    // paths checked in the first test show.
    QString path(const QString& name) const { return m_folder.filePath(name); }
    // WriteOnly truncates, so a second call replaces the whole file rather than appending to it.
    void writeXml(const QByteArray& content) const
    {
        QFile file(path(QStringLiteral("distributor.xml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The height is always 20, so the scaled heights can be worked out: 20 * 200 / 640 gives 6,
    // and 20 * 200 / 4096 gives 1.
    void writeLogo(int width) const
    {
        QImage logo(width, 20, QImage::Format_ARGB32);
        logo.fill(Qt::red);
        ASSERT_TRUE(logo.save(path(QStringLiteral("distributor.png"))));
    }
    // The file with one piece of text replaced.
    static QByteArray validWith(const char* from, const char* to)
    {
        // Flags a replacement text that matches nothing, so a test cannot quietly run on the
        // unchanged valid file; QByteArray::replace changes every occurrence.
        QByteArray content(validFile);
        EXPECT_TRUE(content.contains(from));
        return content.replace(from, to);
    }

    // The values of a record to which nothing from the file was applied: empty texts and all three
    // flags on. Each refused file is checked against them to show that the refusal covers the
    // whole file.
    static void expectDefaults(const DistributorRecord& record)
    {
        EXPECT_TRUE(record.id.isEmpty());
        EXPECT_TRUE(record.aboutBoxText.isEmpty());
        EXPECT_TRUE(record.supportEmail.isEmpty());
        EXPECT_TRUE(record.homePage);
        EXPECT_TRUE(record.latestNews);
        EXPECT_TRUE(record.checkForUpdates);
    }

    std::unique_ptr<QApplication> m_application;
    QTemporaryDir m_folder;
};

TEST_F(Distributor, WithoutAFileEverythingIsOnAndNothingIsLogged)
{
    // The log size is taken first, so that any line added during the load shows up at the end of
    // the test.
    const int logged = runLogLines().size();
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    expectDefaults(record);
    EXPECT_TRUE(record.valid);
    EXPECT_TRUE(record.errors.isEmpty());
    EXPECT_TRUE(record.logo.isNull());
    // Both paths are filled in even when neither file exists.
    EXPECT_EQ(record.filePath, path(QStringLiteral("distributor.xml")));
    EXPECT_EQ(record.logoPath, path(QStringLiteral("distributor.png")));
    EXPECT_EQ(runLogLines().size(), logged);
}

TEST_F(Distributor, AValidFileSetsEveryField)
{
    writeXml(validFile);
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_TRUE(record.valid);
    EXPECT_TRUE(record.errors.isEmpty());
    EXPECT_EQ(record.id, QStringLiteral("acme"));
    EXPECT_EQ(record.aboutBoxText, QStringLiteral("Sold by <i>Acme</i>"));
    EXPECT_EQ(record.supportEmail, QStringLiteral("help@acme.example"));
    EXPECT_TRUE(record.homePage);
    EXPECT_TRUE(record.latestNews);
    // CheckForUpdates is the only flag set to "0" in validFile, so it is the only one expected
    // off.
    EXPECT_FALSE(record.checkForUpdates);
}

TEST_F(Distributor, AFlagWrittenAsAWordRejectsTheWholeFile)
{
    // Only the digits are accepted as flag values, so the word "true" is an error.
    writeXml(validWith("<LatestNews enabled=\"1\"/>", "<LatestNews enabled=\"true\"/>"));
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.errors,
              QStringLiteral("Error: Invalid value 'true' for attribute 'enabled' of element 'LatestNews'\n"));
    // Not even the fields that read well are applied.
    expectDefaults(record);
    // The log holds a header line naming the file, followed by each error on its own line without
    // the trailing newline that record.errors keeps.
    const QStringList lines = runLogLines();
    const int at = lines.indexOf(QStringLiteral("ERRORS found in ") + record.filePath);
    // On failure the whole log is printed, to show what was written instead.
    ASSERT_GE(at, 0) << qPrintable(lines.join(QLatin1Char('\n')));
    ASSERT_GT(lines.size(), at + 1);
    EXPECT_EQ(lines[at + 1], QStringLiteral("Error: Invalid value 'true' for attribute 'enabled' of element 'LatestNews'"));
}

TEST_F(Distributor, AMissingEmailRejectsTheFileButTheLogoStillLoads)
{
    // The replacement removes the indentation and the newline with the element, so nothing else in
    // the file changes.
    writeXml(validWith("  <Email support=\"help@acme.example\"/>\n", ""));
    writeLogo(150);
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.errors, QStringLiteral("Error: Could not find element 'Email', child of 'Distributor'\n"));
    expectDefaults(record);
    // The logo is read even though the XML was refused; at 150 pixels it is narrower than the 200
    // it is shown at and keeps its width.
    EXPECT_EQ(record.logo.width(), 150);
}

TEST_F(Distributor, MissingAttributesAndElementsAreEachReported)
{
    // Four faults in one file, all reported. Validation goes on past the first fault, and the
    // errors come in document order: the id, then HomePage, then the missing AboutBoxText, then
    // Email.
    writeXml(validWith("<Distributor id=\"acme\">", "<Distributor>")
                 .replace("<HomePage enabled=\"1\"/>", "<HomePage/>")
                 .replace("<Email support=\"help@acme.example\"/>", "<Email/>")
                 .replace("<AboutBoxText>Sold by &lt;i&gt;Acme&lt;/i&gt;</AboutBoxText>", ""));
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.errors,
              QStringLiteral("Error: Expected attribute 'id' to be defined for tag 'Distributor'\n"
                             "Error: Expected attribute 'enabled' to be defined for tag 'HomePage'\n"
                             "Error: Could not find element 'AboutBoxText', child of 'Distributor'\n"
                             "Error: Expected attribute 'support' to be defined for tag 'Email'\n"));
    expectDefaults(record);
}

TEST_F(Distributor, MalformedXmlGivesTheParsersPosition)
{
    writeXml("<Distributor id=\"acme\">\n  <HomePage enabled=\"1\">\n</Distributor>\n");
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.errors, QStringLiteral("Error: line 3, col 14: Opening and ending tag mismatch.\n"));
    expectDefaults(record);
    EXPECT_TRUE(runLogLines().contains(QStringLiteral("ERRORS found in ") + record.filePath));
}

TEST_F(Distributor, AnEmptyIdMeansNoneAndOnlyTheFirstElementOfANameCounts)
{
    // Adds a second CheckForUpdates with the opposite value. It is placed after the first, so the
    // expected true value shows that the first one is used.
    writeXml(validWith("<Distributor id=\"acme\">", "<Distributor id=\"\">")
                 .replace("<CheckForUpdates enabled=\"0\"/>",
                          "<CheckForUpdates enabled=\"1\"/><CheckForUpdates enabled=\"0\"/>"));
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    // Prints the errors if the record is refused, to show why.
    EXPECT_TRUE(record.valid) << qPrintable(record.errors);
    EXPECT_TRUE(record.id.isEmpty());
    EXPECT_TRUE(record.checkForUpdates);
}

TEST_F(Distributor, TheProcessRecordIsReadOnceFromItsFolder)
{
    writeXml(validFile);
    writeLogo(640);
    // The accessor functions below use a single process-wide record, loaded from the folder set
    // here.
    setDistributorFolder(m_folder.path());
    EXPECT_EQ(distributorId(), QStringLiteral("acme"));
    EXPECT_EQ(distributorAboutText(), QStringLiteral("Sold by <i>Acme</i>"));
    // Kept at the width the About box shows it.
    EXPECT_EQ(distributorLogo().width(), 200);
    EXPECT_EQ(distributorLogo().height(), 6); // 20 * 200 / 640, rounded
    // A later change to the file is not seen: there is no reload.
    writeXml(validWith("id=\"acme\"", "id=\"other\""));
    EXPECT_EQ(distributorId(), QStringLiteral("acme"));
    // Both calls return the same object, so no load happens between them.
    EXPECT_EQ(&distributorRecord(), &distributorRecord());
}

// A file that nests elements without end: refused before any document is built from it (the
// document would be freed by one recursion per level), so the program still starts.
TEST_F(Distributor, AFileNestedTooDeepIsRefusedAsAWhole)
{
    // 140000 levels of nesting are put before Email. Only the end of the error is fixed, because
    // the text before the colon is not checked here.
    const int levels = 140000;
    writeXml(validWith("<Email", (QByteArray("<a>").repeated(levels) + QByteArray("</a>").repeated(levels) + "<Email")
                                     .constData()));
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_TRUE(record.errors.endsWith(QStringLiteral(": elements nested deeper than 256\n"))) << qPrintable(record.errors);
    expectDefaults(record);
    EXPECT_TRUE(runLogLines().contains(QStringLiteral("ERRORS found in ") + record.filePath));
}

// A file past its size cap is not read at all; a text past its own cap makes the file faulty.
// Texts of the cap are kept.
TEST_F(Distributor, AFileOrATextPastItsCapIsRefusedAsAWhole)
{
    // The text alone is as long as the size cap, so the file as a whole is larger than the cap.
    const QByteArray longText(int(DistributorRecord::maximumFileSize), 'x');
    writeXml(validWith("Sold by", longText.constData()));
    DistributorRecord record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.errors, QStringLiteral("Error: the file is larger than 1048576 bytes\n"));
    expectDefaults(record);

    const QByteArray text(DistributorRecord::maximumTextLength, 't');
    const QByteArray name(DistributorRecord::maximumNameLength, 'n');
    // Both the text and the id are one character past their caps. The match on acme followed by a
    // quote hits only the id, since the e-mail address ends in example. Both faults are reported
    // in one pass, the attribute first.
    writeXml(validWith("Sold by &lt;i&gt;Acme&lt;/i&gt;", (text + "x").constData()).replace("acme\"", name + "x\""));
    record = DistributorRecord::load(m_folder.path());
    EXPECT_FALSE(record.valid);
    EXPECT_EQ(record.errors, QStringLiteral("Error: Value of attribute 'id' of tag 'Distributor' is longer than 1024 "
                                            "characters\nError: Text of element 'AboutBoxText' is longer than 16384 "
                                            "characters\n"));
    expectDefaults(record);

    // Exactly at both caps: accepted, and kept in full.
    writeXml(validWith("Sold by &lt;i&gt;Acme&lt;/i&gt;", text.constData()).replace("acme\"", name + "\""));
    record = DistributorRecord::load(m_folder.path());
    EXPECT_TRUE(record.valid) << qPrintable(record.errors);
    EXPECT_EQ(record.aboutBoxText.size(), DistributorRecord::maximumTextLength);
    EXPECT_EQ(record.id.size(), DistributorRecord::maximumNameLength);
}

// A logo of 20000 x 20000 pixels in a small file is never decoded; a sensible one is read at
// the width it is shown.
TEST_F(Distributor, ALogoOfNoSensibleSizeIsNotRead)
{
    {
        // A one-bit image compresses to a small PNG, but the same pixels decoded at even one byte
        // each would take 400 MB.
        QImage huge(20000, 20000, QImage::Format_Mono);
        ASSERT_FALSE(huge.isNull());
        huge.fill(0);
        ASSERT_TRUE(huge.save(path(QStringLiteral("distributor.png"))));
    }
    // Measures growth of the peak resident memory from here on; isReset ensures that the
    // measurement starts from the current level.
    const testsupport::PeakResidentGrowth growth;
    ASSERT_TRUE(growth.isReset());
    const DistributorRecord record = DistributorRecord::load(m_folder.path());
    // Growth under 16 MB shows that the pixels were never decoded.
    EXPECT_LT(growth.megabytes(), 16u);
    EXPECT_TRUE(record.logo.isNull());
    EXPECT_TRUE(runLogLines().contains(QStringLiteral("Distributor logo %1 is not used: 20000 x 20000 pixels, more "
                                                      "than 4096 on a side")
                                           .arg(record.logoPath)));
    // 4096 pixels, exactly the limit on a side, is accepted and scaled to 200 x 1.
    writeLogo(4096);
    EXPECT_EQ(DistributorRecord::load(m_folder.path()).logo.size(), QSize(200, 1));
}

// The program starts beside each of the three, with the defaults and without a logo.
class DistributorStart : public ::testing::Test {
protected:
    // No QApplication is made here, since runMain runs the program's own start-up.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    void TearDown() override
    {
        // Clears the hook so that a later runMain does not call this test's start-up code.
        KsApp::setStartUpHook(nullptr);
        setDistributorFolder(QString());
    }

    void write(const QString& name, const QByteArray& content) const
    {
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Starts the program, which reads the files, and ends it once its window is up.
    void expectAStart()
    {
        // The folder is set before runMain, so the program reads these files while it starts.
        setDistributorFolder(m_folder.path());
        bool started = false;
        testsupport::onStart([&](KsApp&) { started = true; });
        // An exit code of 0 together with the start flag shows that the program got its window up
        // despite the faulty file.
        EXPECT_EQ(testsupport::runMain({"kestrine3"}), 0);
        EXPECT_TRUE(started);
        // After the run the process record still holds the defaults, so nothing from the faulty
        // files was applied.
        const DistributorRecord& record = distributorRecord();
        EXPECT_TRUE(record.id.isEmpty());
        EXPECT_TRUE(record.aboutBoxText.isEmpty());
        EXPECT_TRUE(record.checkForUpdates);
        EXPECT_TRUE(record.logo.isNull());
    }

    QTemporaryDir m_folder;
};

TEST_F(DistributorStart, BesideADeeplyNestedFile)
{
    const int levels = 140000;
    // The same nesting as in AFileNestedTooDeepIsRefusedAsAWhole, built with QByteArray::replace
    // directly.
    write(QStringLiteral("distributor.xml"), QByteArray(validFile).replace("<Email", QByteArray("<a>").repeated(levels)
                                                                                       + QByteArray("</a>").repeated(levels)
                                                                                       + "<Email"));
    expectAStart();
}

TEST_F(DistributorStart, BesideAFileWithAHugeText)
{
    // 8 << 20 is 8 MiB of text, well past the 1048576-byte file cap.
    write(QStringLiteral("distributor.xml"),
          QByteArray(validFile).replace("Sold by", QByteArray(8 << 20, 'x')));
    expectAStart();
}

TEST_F(DistributorStart, BesideAHugeLogo)
{
    // The same huge one-bit logo as in ALogoOfNoSensibleSizeIsNotRead, this time met at start-up.
    QImage huge(20000, 20000, QImage::Format_Mono);
    ASSERT_FALSE(huge.isNull());
    huge.fill(0);
    ASSERT_TRUE(huge.save(m_folder.filePath(QStringLiteral("distributor.png"))));
    expectAStart();
}

} // namespace
