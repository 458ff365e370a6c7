// Class ids, server descriptions, server challenges and their one-pointer
// string storage.
#include "Zarorove/Component/ServerInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Component = Olvex::Component;
using Component::ChallengeString;

namespace {

// The storage pointer inside a challenge string (null: no block).
const void* storageOf(const ChallengeString& s) {
    // The string object consists of one pointer, so its leading bytes are that pointer. They are
    // copied out with memcpy because reading them through a cast pointer would break the aliasing
    // rules.
    const void* p;
    std::memcpy(&p, &s, sizeof p);
    return p;
}

// Takes the length from size() and not from the terminator, so a wrong size shows up as a wrong
// text.
std::string text(const ChallengeString& s) { return std::string(s.c_str(), s.size()); }

TEST(ClassID, BorrowsItsText) {
    // An array, not a pointer to a literal, because the text is changed below.
    char name[] = "Alpha";
    Component::ClassID id(name);
    Component::ClassID copy(id);
    Component::ClassID assigned("other");
    assigned = id;
    name[0] = 'X';
    EXPECT_STREQ("Xlpha", id.name) << "nothing is copied";
    // EXPECT_EQ on char pointers compares addresses, whereas EXPECT_STREQ compares the characters.
    EXPECT_EQ(name, copy.name);
    EXPECT_EQ(name, assigned.name);
    EXPECT_STREQ("Local", Component::ClassID::local.name);
}

TEST(ServerInfo, LayoutAndWholeRecordAssignment) {
    EXPECT_EQ(272u, sizeof(Component::ServerInfo));
    // The reserved area starts at 136 and the loop below fills 136 bytes of it, which reaches the
    // end of the record: 136 + 136 = 272.
    EXPECT_EQ(136u, offsetof(Component::ServerInfo, reserved));

    Component::ServerInfo source = {};
    source.text1 = "host";
    source.number1 = -7;
    source.userName = "user";
    source.flag1 = 1;
    source.text11 = "eleven";
    source.number4 = 0x7FFFFFFF;
    // The values wrap at 256 (i = 36 gives 253, i = 37 gives 260, stored as 4), yet no two of the
    // 136 bytes are equal, so a shifted or shortened copy cannot pass.
    for (int i = 0; i < 136; ++i)
        source.reserved[i] = static_cast<unsigned char>(i * 7 + 1);

    Component::ServerInfo target;
    // Fills the target with a pattern first, so that a byte the assignment skips keeps 0xA5 and
    // differs from the source.
    std::memset(static_cast<void*>(&target), 0xA5, sizeof target);
    Component::ServerInfo& result = (target = source);
    EXPECT_EQ(&target, &result);
    EXPECT_EQ(0, std::memcmp(&source, &target, sizeof source)) << "every byte, the reserved area included";
    EXPECT_EQ(source.text1, target.text1) << "pointers are copied, not texts";

    Component::ServerInfo constructed(source);
    EXPECT_EQ(0, std::memcmp(source.reserved, constructed.reserved, sizeof source.reserved));
    EXPECT_EQ(source.text11, constructed.text11);
    EXPECT_EQ(source.number4, constructed.number4);
}

TEST(ServerInfo, NoneIsAllZeroAndKnownByItsAddress) {
    // Any object may be read through unsigned char pointers, so the loop covers every byte, any
    // padding between fields included.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&Component::ServerInfo::none);
    for (size_t i = 0; i < sizeof(Component::ServerInfo); ++i)
        ASSERT_EQ(0, bytes[i]) << "byte " << i;
    Component::ServerInfo zero = {};
    EXPECT_NE(&Component::ServerInfo::none, &zero) << "an all-zero copy is another description";
}

TEST(ChallengeString, EmptyStringsHoldNoBlock) {
    ChallengeString empty;
    EXPECT_EQ(nullptr, storageOf(empty));
    EXPECT_EQ(0u, empty.size());
    EXPECT_EQ(0u, empty.capacity());
    // c_str() has to give a valid terminated text even though no block exists to hold one.
    EXPECT_STREQ("", empty.c_str());
    EXPECT_TRUE(empty.empty());

    ChallengeString fromEmptyText("");
    EXPECT_EQ(nullptr, storageOf(fromEmptyText));
    ChallengeString copyOfEmpty(empty);
    EXPECT_EQ(nullptr, storageOf(copyOfEmpty));

    // The counter-check: a string with content does have a block, so the null results above mean
    // something.
    ChallengeString word("word");
    EXPECT_NE(nullptr, storageOf(word));
    EXPECT_EQ("word", text(word));
}

TEST(ChallengeString, EditsAgainstTheStandardString) {
    // Each step is done on both and compared.
    ChallengeString s;
    std::string r;
    // A failed ASSERT leaves only this lambda, not the test, so the later steps still run. The
    // sizes are compared first, then the text, and last the terminator, which text() does not look
    // at.
    auto same = [&](const char* step) {
        ASSERT_EQ(r.size(), s.size()) << step;
        ASSERT_EQ(r, text(s)) << step;
        ASSERT_EQ(std::strlen(s.c_str()), s.size()) << step << ": the text is terminated";
    };
    s += "abc";
    r += "abc";
    same("append");
    for (int i = 0; i < 100; ++i) {
        s += static_cast<char>('a' + i % 26);
        r += static_cast<char>('a' + i % 26);
    }
    same("push back");
    // The source lies inside the string's own block. If growing gave up the old block before the
    // ten characters were copied, they would be read from freed memory.
    s.append(s.c_str(), 10); // from its own storage, growing
    r.append(r.c_str(), 10);
    same("self append");
    s.insert(5, "INSERTED");
    r.insert(5, "INSERTED");
    same("insert");
    // Removes positions 2 to 31 and puts two characters there, so the length falls from 121 to 93.
    // The inserted word, at 5 to 12, goes with them.
    s.replace(2, 30, "xy");
    r.replace(2, 30, "xy");
    same("replace shorter");
    s.replace(1, 1, std::string(300, 'z').c_str());
    r.replace(1, 1, std::string(300, 'z'));
    same("replace longer");
    // The word is gone by now, so both searches must report the same not-found value. The search
    // for 'q' below does find one, at position 324.
    EXPECT_EQ(r.find("INSERTED"), s.find("INSERTED"));
    EXPECT_EQ(r.find('q'), s.find('q'));
    s.resize(3, '!');
    r.resize(3, '!');
    same("shrink");
    // The text is "azz" after the cut to 3, so growing to 9 appends six fill characters:
    // "azz!!!!!!". The fill played no part in the shrinking above.
    s.resize(9, '!');
    r.resize(9, '!');
    same("grow with fill");
    ChallengeString other("tail");
    s.swap(other);
    EXPECT_EQ("tail", text(s));
    EXPECT_EQ(r, text(other));
    s = ChallengeString();
    EXPECT_EQ(0u, s.size());
    EXPECT_STREQ("", s.c_str());
    // Reserving raises the capacity only; the string remains empty.
    s.reserve(64);
    EXPECT_GE(s.capacity(), 64u);
    EXPECT_EQ(0u, s.size());
}

TEST(ChallengeString, FailedAllocationIsABrokenPrecondition) {
    // A size that the string accepts but no allocator can give. Under the
    // address sanitizer its allocator reports the size itself.
    EXPECT_DEATH(
        {
            ChallengeString s("x");
            s.reserve(s.max_size() / 2);
        },
        "assertion \\(block != 0\\) failed in .*Src/Component/MiniStringStorage\\(44\\)|"
        "allocation-size-too-big|exceeds maximum supported size");
}

TEST(ServerChallenge, DefaultCopyAndAssignment) {
    Component::ServerChallenge fresh;
    for (const ChallengeString* s : {&fresh.string1, &fresh.string2, &fresh.string3, &fresh.string4, &fresh.string5})
        EXPECT_EQ(nullptr, storageOf(*s));
    for (int32_t v : fresh.values)
        EXPECT_EQ(0, v);

    Component::ServerChallenge copyOfFresh(fresh);
    Component::ServerChallenge assignedFresh;
    assignedFresh = fresh;
    for (const Component::ServerChallenge* c : {&copyOfFresh, &assignedFresh}) {
        // Sizes are unsigned and cannot cancel out, so a sum of 0 means that all five strings are
        // empty.
        EXPECT_EQ(0u, c->string1.size() + c->string2.size() + c->string3.size() + c->string4.size() +
                          c->string5.size());
        for (int32_t v : c->values)
            EXPECT_EQ(0, v);
    }

    // Created with new so that it can be deleted before its copies are read. A copy that shared a
    // block with it would then refer to freed memory.
    Component::ServerChallenge* source = new Component::ServerChallenge;
    source->string1 = "one";
    source->string3 = std::string(100, 'c').c_str();
    source->string5 = "five";
    // Gives 27 different values, from -5 at i = 0 to 671 at i = 26, so a swapped or missing
    // element is noticed, and so is a lost sign.
    for (int i = 0; i < 27; ++i)
        source->values[i] = i * i - 5;
    Component::ServerChallenge copy(*source);
    Component::ServerChallenge assigned;
    // The source leaves string2 empty, so the assignment has to clear this text, not just copy the
    // strings that have content.
    assigned.string2 = "to be replaced";
    Component::ServerChallenge& result = (assigned = *source);
    EXPECT_EQ(&assigned, &result);
    EXPECT_NE(storageOf(source->string1), storageOf(copy.string1)) << "each copy owns its strings";
    delete source;
    for (const Component::ServerChallenge* c : {&copy, &assigned}) {
        EXPECT_EQ("one", text(c->string1));
        EXPECT_EQ("", text(c->string2));
        EXPECT_EQ(std::string(100, 'c'), text(c->string3));
        EXPECT_EQ("five", text(c->string5));
        for (int i = 0; i < 27; ++i)
            EXPECT_EQ(i * i - 5, c->values[i]);
    }
    // An assignment that dropped its own strings before reading the source would lose them here,
    // as both sides are one object.
    assigned = assigned;
    EXPECT_EQ("one", text(assigned.string1)) << "self-assignment keeps the content";
}

} // namespace
