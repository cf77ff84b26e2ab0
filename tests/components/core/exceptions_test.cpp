/*
 * Checks the exception texts and the hierarchy: stream errors carry fixed French messages, OS
 * errors combine a numeric code with the system's text, and every listed type can be caught as
 * Exception.
 */
#include "components/core/exceptions.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace sv;

TEST(Exceptions, StreamErrorsCarryTheClassLibraryTexts)
{
    EXPECT_STREQ(EReadError().what(), "Erreur de lecture du flux");
    EXPECT_STREQ(EWriteError().what(), "Erreur d'écriture du flux");
    try {
        throw EReadError();
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Erreur de lecture du flux");
    }
}

TEST(Exceptions, OSErrorMessages)
{
    const EOSError known = MakeOSError(ENOENT);
    EXPECT_EQ(known.ErrorCode(), ENOENT);
    // A nonzero code gives a fixed prefix with the code, here 2, then CRLF and the system text.
    // Code 0 gets the generic failure text instead.
    EXPECT_EQ(known.Message(), "Erreur système.  Code : 2.\r\n" + SysErrorMessage(ENOENT));
    EXPECT_FALSE(SysErrorMessage(ENOENT).empty());

    const EOSError unknown = MakeOSError(0);
    EXPECT_EQ(unknown.Message(), "Un appel à une fonction du système d'exploitation a échoué");
    EXPECT_THROW(RaiseLastOSError(ENOSPC), EOSError);
}

TEST(Exceptions, CoreWin32ErrorCarriesCodeAndText)
{
    const ECoreWin32Error e(EACCES, "opening the list");
    EXPECT_EQ(e.LastError(), EACCES);
    // The message is the system text, the code in parentheses, CRLF, then the caller's context.
    // Reading it through the ECoreError base gives the same text.
    EXPECT_EQ(e.Message(), "Win32 error: " + SysErrorMessage(EACCES) + " (13)\r\nopening the list");
    const ECoreError& asCore = e;
    EXPECT_EQ(asCore.Message(), e.Message());
}

TEST(Exceptions, HierarchyIsCatchableAtTheRoot)
{
    // Returns true only if the thrown object derives from Exception; anything else would escape
    // the lambda.
    const auto catches = [](auto thrower) {
        try {
            thrower();
        } catch (const Exception&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(catches([] { throw EFOpenError("x"); }));
    EXPECT_TRUE(catches([] { throw ECoreStringConversionError("x"); }));
    EXPECT_TRUE(catches([] { throw ECoreInternalError("x"); }));
    EXPECT_TRUE(catches([] { throw EResNotFound("x"); }));
    EXPECT_TRUE(catches([] { throw EStringListError("x"); }));
    EXPECT_TRUE(catches([] { throw EAssertionFailed("x"); }));
}
