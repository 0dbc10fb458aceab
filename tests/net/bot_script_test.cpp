// The bot's script reader: one action a line, errors by line.
#include <gtest/gtest.h>

#include "client/bot_play.h"

TEST(BotScript, ReadsTimesBotsVerbsAndArguments) {
    BotScript s;
    std::string error;
    ASSERT_TRUE(bot_script_parse("# a fight\n"
                                 "0.5 @1 approach 20\n"
                                 "\n"
                                 "1 keys forward fire   # walk and shoot\n"
                                 "+0.25 hit head 3\n",
                                 s, error))
        << error;
    ASSERT_EQ(s.actions.size(), 3u);
    // 0.5 and 0.25 have exact binary forms, so comparing with equality is sound.
    EXPECT_EQ(s.actions[0].time, 0.5);
    EXPECT_EQ(s.actions[0].bot, 1);
    EXPECT_EQ(s.actions[0].verb, "approach");
    // -1 stands for a line without an @ number.
    EXPECT_EQ(s.actions[1].bot, -1);
    // The text after # on that line must not turn into further arguments.
    EXPECT_EQ(s.actions[1].args, (std::vector<std::string>{"forward", "fire"}));
    EXPECT_TRUE(s.actions[2].relative);
    // With a leading + the time stays the offset as written; parsing does not add it to the 1 of
    // the line before.
    EXPECT_EQ(s.actions[2].time, 0.25);
    EXPECT_EQ(s.actions[2].line, 5);
}

TEST(BotScript, RefusesBadLinesWithTheirNumber) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"1 dance", "line 1: unknown action dance"},
        {"\nsoon jump", "line 2: a time in seconds first"},
        {"-1 jump", "line 1: a time in seconds first"},
        {"1 @x jump", "line 1: bad bot number"},
        {"1 @2", "line 1: no action"},
        {"1 look 1 2", "line 1: usage: look X Y Z"},
        {"1 look 1 2 z", "line 1: not a number: z"},
        {"1 keys forward run", "line 1: unknown key: run"},
        {"1 hit nose", "line 1: hit kind"},
        {"1 fire maybe", "line 1: on or off"},
        {"1 tool 300", "line 1: tool 0..255"},
    };
    for (const Case& c : cases) {
        BotScript s;
        std::string error;
        EXPECT_FALSE(bot_script_parse(c.text, s, error)) << c.text;
        // Searching backwards from position 0 matches just at the start, so a message may go on
        // after the expected text.
        EXPECT_EQ(error.rfind(c.why, 0), 0u) << c.text << " -> " << error;
    }
}

TEST(BotScript, NewVerbsPlugIn) {
    static int runs = 0;
    // The two ones are the least and greatest number of arguments, so "wave 3" parses and "wave"
    // alone is refused. Parsing does not run the verb.
    bot_add_verb(BotVerb{"wave", "wave N", 1, 1, [](const BotAction&) { return std::string(); },
                         [](Bot&, BotPlay&, const BotAction&) { return ++runs > 0; }});
    BotScript s;
    std::string error;
    EXPECT_TRUE(bot_script_parse("2 wave 3", s, error)) << error;
    EXPECT_FALSE(bot_script_parse("2 wave", s, error));
}
