#include "web/exact_answers.h"

#include "base/text.h"
#include "web/search_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>

#include "base/clock.h"
#include "python_runner.h"

namespace tavrel::web {
namespace {

LocalTime at(int year, int month, int day, int hour = 12, int minute = 0) {
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.utc_offset_minutes = 60;
    return t;
}

struct Case {
    std::string message;
    std::string location;
    std::string expected;  // "-" for no answer
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << '"' << c.message << '"';
}

class ExactAnswerTest : public ::testing::TestWithParam<Case> {};

// At 9:05 on Tuesday 3 February 2026.
TEST_P(ExactAnswerTest, Answers) {
    const auto answer = exact_answer(GetParam().message, GetParam().location, at(2026, 2, 3, 9, 5));
    if (GetParam().expected == "-") {
        EXPECT_FALSE(answer.has_value()) << *answer;
    } else {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, GetParam().expected);
    }
}

const std::string NO_LOCATION =
    "Ajoutez votre ville dans Paramètres pour personnaliser l’heure, les cartes et les recherches locales.";
const std::string MAPS = "https://www.google.com/maps/search/?api=1&query=";

INSTANTIATE_TEST_SUITE_P(
    Messages, ExactAnswerTest,
    ::testing::Values(
        Case{"Quelle heure est-il ?", "", "Il est **09 h 05**."},
        Case{"il est quelle heure", "", "Il est **09 h 05**."}, Case{"QUELLE HEURE ?", "", "Il est **09 h 05**."},
        Case{"Sais-tu l'heure est-il", "", "Il est **09 h 05**."},
        Case{"à quelle heureuse occasion", "", "-"},  // a whole word only
        Case{"On est quel jour ?", "", "Nous sommes le **mardi 3 février 2026**."},
        Case{"La date d’aujourd’hui", "", "Nous sommes le **mardi 3 février 2026**."},
        Case{"date d'aujourd'hui", "", "Nous sommes le **mardi 3 février 2026**."},
        Case{"Quelle DATE ?", "", "Nous sommes le **mardi 3 février 2026**."},
        // The first test that applies wins, in a fixed order.
        Case{"quel jour et quelle heure ?", "", "Il est **09 h 05**."},
        Case{"Montre le calendrier, quelle date ?", "", "Nous sommes le **mardi 3 février 2026**."},
        Case{"Où suis-je ?", "", NO_LOCATION},
        Case{"ou suis-je", "Laval", "Votre localisation enregistrée est **Laval**."},
        Case{"Mon emplacement", "Saint-Étienne", "Votre localisation enregistrée est **Saint-Étienne**."},
        Case{"Carte de Montréal", "Laval",
             "Voici la carte pour **Montréal** près de Laval : " + MAPS + "Montr%C3%A9al+pr%C3%A8s+de+Laval"},
        Case{"Itinéraire vers Québec", "", "Voici la carte pour **Québec** : " + MAPS + "Qu%C3%A9bec"},
        Case{"ITINERAIRE pour Lyon ?", "", "Voici la carte pour **Lyon** : " + MAPS + "Lyon"},
        Case{"carte des magasins", "", "Voici la carte pour **s magasins** : " + MAPS + "s+magasins"},
        Case{"Dis-moi où se trouve la gare de l'Est ?", "",
             "Voici la carte pour **la gare de l'Est** : " + MAPS + "la+gare+de+l%27Est"},
        Case{"Bonjour.\nUne carte de Paris & Co", "", "Voici la carte pour **Paris & Co** : " + MAPS + "Paris+%26+Co"},
        Case{"map  5th Avenue", "", "Voici la carte pour **5th Avenue** : " + MAPS + "5th+Avenue"},
        Case{"carte ?", "", "-"},  // nothing left: the calculator finds nothing either
        Case{"carte 2+2", "", "Voici la carte pour **2+2** : " + MAPS + "2%2B2"},
        Case{"cartes 2+2", "", "Le résultat est **4**."},  // not the whole word carte
        Case{"Combien font 12,5 fois 4 ?", "", "Le résultat est **50**."}, Case{"J'ai 42 ans", "", "-"},
        Case{"Bonjour", "", "-"}));

TEST(ExactAnswer, CalendarOfTheCurrentMonth) {
    const auto answer = exact_answer("Affiche le CALENDRIER", "", at(2026, 2, 3));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer,
              "```\n"
              "   February 2026\n"
              "Mo Tu We Th Fr Sa Su\n"
              "                   1\n"
              " 2  3  4  5  6  7  8\n"
              " 9 10 11 12 13 14 15\n"
              "16 17 18 19 20 21 22\n"
              "23 24 25 26 27 28\n"
              "```");
    EXPECT_EQ(exact_answer("les jours du mois", "", at(2025, 12, 31)),
              "```\n   December 2025\nMo Tu We Th Fr Sa Su\n 1  2  3  4  5  6  7\n 8  9 10 11 12 13 14\n"
              "15 16 17 18 19 20 21\n22 23 24 25 26 27 28\n29 30 31\n```");
}

// Every month from 1899 to 2101, and a few far ones, against Python's calendar module.
TEST(ExactAnswer, CalendarMatchesPython) {
    if (!testing::python_available()) GTEST_SKIP() << "python3 is not available";
    std::vector<std::pair<int, int>> months;
    for (int year = 1899; year <= 2101; ++year)
        for (int month = 1; month <= 12; ++month) months.emplace_back(year, month);
    for (int year : {1, 4, 100, 400, 1600, 1752, 9999})
        for (int month = 1; month <= 12; ++month) months.emplace_back(year, month);
    std::string input;
    std::string mine;
    for (auto [year, month] : months) {
        input += std::to_string(year) + " " + std::to_string(month) + "\n";
        mine += month_calendar(year, month) + "=\n";
    }
    const auto expected = testing::run_python(
        "import calendar, sys\n"
        "for line in sys.stdin:\n"
        "    y, m = map(int, line.split())\n"
        "    sys.stdout.write(calendar.TextCalendar().formatmonth(y, m) + '=\\n')\n",
        input);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(mine, *expected);
}

TEST(ExactAnswer, FrenchDates) {
    EXPECT_EQ(french_date(at(2026, 2, 3)), "mardi 3 février 2026");
    EXPECT_EQ(french_date(at(2025, 12, 31)), "mercredi 31 décembre 2025");
    EXPECT_EQ(french_date(at(2024, 2, 29)), "jeudi 29 février 2024");
    EXPECT_EQ(french_date(at(2000, 1, 1)), "samedi 1 janvier 2000");
    EXPECT_EQ(french_date(at(2023, 8, 15)), "mardi 15 août 2023");
    EXPECT_EQ(french_date(at(2026, 3, 1)), "dimanche 1 mars 2026");
    EXPECT_EQ(french_date(at(2026, 6, 1)), "lundi 1 juin 2026");
}

TEST(ExactAnswer, ParsesLocalTimes) {
    const auto t = parse_local_time("2026-02-03T09:05:00+01:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->year, 2026);
    EXPECT_EQ(t->month, 2);
    EXPECT_EQ(t->day, 3);
    EXPECT_EQ(t->hour, 9);
    EXPECT_EQ(t->minute, 5);
    EXPECT_EQ(t->utc_offset_minutes, 60);
    EXPECT_EQ(parse_local_time("2026-02-03T23:59:59.123456-05:30")->utc_offset_minutes, -330);
    EXPECT_EQ(parse_local_time("2026-02-03T09:05Z")->utc_offset_minutes, 0);
    for (const char* bad :
         {"2026-02-30T09:05:00+01:00", "2025-02-29T09:05+01:00", "2026-02-03T24:00+01:00", "2026-02-03T09:05:00",
          "2026-2-3T09:05+01:00", "2026-02-03T09:05+0100", "2026-02-03T09:05+01:00 ", "", "demain"})
        EXPECT_FALSE(parse_local_time(bad).has_value()) << bad;
    EXPECT_TRUE(parse_local_time("2024-02-29T00:00+00:00").has_value());
}

// Without a time given, the answer is read on the wall clock in the local time zone.
TEST(ExactAnswer, UsesTheClockWhenNoTimeIsGiven) {
    using namespace std::chrono;
    const auto instant = sys_days{year{2026} / 2 / 3} + hours{9} + minutes{5};
    set_clock(std::make_shared<ManualClock>(instant));
    const LocalTime now = local_now();
    const auto answer = exact_answer("quelle heure ?", "");
    set_clock(nullptr);
    const auto local = instant + minutes{now.utc_offset_minutes};
    const auto day = floor<days>(local);
    const hh_mm_ss<minutes> time{floor<minutes>(local - day)};
    std::ostringstream expected;
    expected << "Il est **" << (time.hours().count() < 10 ? "0" : "") << time.hours().count() << " h "
             << (time.minutes().count() < 10 ? "0" : "") << time.minutes().count() << "**.";
    EXPECT_EQ(answer, expected.str());
    const year_month_day date{day};
    EXPECT_EQ(now.year, static_cast<int>(date.year()));
    EXPECT_EQ(now.month, static_cast<int>(static_cast<unsigned>(date.month())));
    EXPECT_EQ(now.day, static_cast<int>(static_cast<unsigned>(date.day())));
}

TEST(ExactAnswer, FormEncoding) {
    EXPECT_EQ(form_encode("Montréal près de Laval"), "Montr%C3%A9al+pr%C3%A8s+de+Laval");
    EXPECT_EQ(form_encode("a_b.c-d~e"), "a_b.c-d~e");
    EXPECT_EQ(form_encode("1+1=2 & ?/#%"), "1%2B1%3D2+%26+%3F%2F%23%25");
    EXPECT_EQ(form_encode("東京"), "%E6%9D%B1%E4%BA%AC");
}

TEST(ExactAnswer, CaseFolding) {
    EXPECT_EQ(text::casefold("Straße QUELLE Heure"), "strasse quelle heure");
    EXPECT_EQ(text::casefold("ÉTÉ"), "été");
    EXPECT_EQ(text::casefold("\xff"
                             "A"),
              "\xef\xbf\xbd"
              "a");  // invalid bytes become U+FFFD
}

// A hostile message never fails: invalid UTF-8, control characters, a lone keyword.
TEST(ExactAnswer, NeverFails) {
    for (const std::string& message :
         {std::string("carte \xff\xfe"), std::string("\xc3"), std::string("carte\0de Paris", 14),
          std::string(6000, '('), std::string(6000, '9'), "round(" + std::string(3000, '9') + ",-3000)"}) {
        EXPECT_NO_THROW(exact_answer(message, "", at(2026, 2, 3)));
    }
    EXPECT_EQ(exact_answer("carte \xff", "", at(2026, 2, 3)),
              "Voici la carte pour **\xef\xbf\xbd** : " + MAPS + "%EF%BF%BD");
}

}  // namespace
}  // namespace tavrel::web
