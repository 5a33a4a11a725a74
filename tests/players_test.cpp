// The list's operations that need no bus: removing, owner changes of
// names without owner, and the ranking.
#include "players.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list of players named P1, P2, ... with the given playing states.
PlayerList Named(std::vector<std::pair<std::string, bool>> players) {
  PlayerList list;
  for (auto& [name, playing] : players) {
    auto player = std::make_unique<Player>();
    player->fullName = name;
    player->playing = playing;
    list.list.push_back(std::move(player));
  }
  return list;
}

std::string Names(const PlayerList& players) {
  // A space follows each name, the last one too, which is why the expected strings end in one.
  std::string names;
  for (const auto& player : players.list) names += player->fullName + " ";
  return names;
}

TEST(PlayersTest, RemoveExchangesWithTheFirst) {
  // The match trades places with the first player, which is then dropped. Removing P3 from P1 P2
  // P3 P4 gives P3 P2 P1 P4 and then P2 P1 P4, so P1 moves back to where P3 was.
  const std::pair<const char*, const char*> cases[] = {
      {"P3", "P2 P1 P4 "},
      {"P1", "P2 P3 P4 "},
      {"P9", "P1 P2 P3 P4 "},
  };
  for (const auto& [name, left] : cases) {
    PlayerList players = Named({{"P1", false}, {"P2", false}, {"P3", false}, {"P4", false}});
    EXPECT_EQ(players.Remove(name), std::string(name) != "P9");
    EXPECT_EQ(Names(players), left) << name;
  }

  // With a name listed twice, the first match goes. The names alone would read the same either
  // way, so the playing flag tells which P1 is left.
  PlayerList twice = Named({{"P1", false}, {"P2", false}, {"P1", true}});
  twice.Remove("P1");
  EXPECT_EQ(Names(twice), "P2 P1 ");
  EXPECT_TRUE(twice.list.back()->playing);

  PlayerList only = Named({{"P1", false}});
  only.Remove("P1");
  EXPECT_TRUE(only.list.empty());
}

// Owner changes of one batch, here names that have no owner any more: each
// taken out as Remove does, in order, and the list ranked after each.
TEST(PlayersTest, ApplyRemovesInOrderAndRanks) {
  PlayerList players = Named({{"P1", false}, {"P2", true}, {"P3", false}, {"P4", false}});
  // The result is true if anything in the batch changed the list, even though P9 matches nothing.
  EXPECT_TRUE(players.Apply({{"P3", false}, {"P1", false}, {"P9", false}}));
  EXPECT_EQ(Names(players), "P2 P4 ");
  EXPECT_FALSE(players.Apply({{"P9", false}})) << "a name nobody tracks changes nothing";
  EXPECT_EQ(Names(players), "P2 P4 ");
}

TEST(PlayersTest, SortPutsPlayingFirstAndKeepsOrder) {
  PlayerList players = Named({{"P1", false}, {"P2", true}, {"P3", false}, {"P4", true}});
  // Being stopped does not lower the rank: P3 stays right behind P1, as for any two players that
  // are not playing.
  players.list[2]->stopped = true;
  players.Sort();
  EXPECT_EQ(Names(players), "P2 P4 P1 P3 ");

  PlayerList many;
  // Four players are too few to show that the order is kept, since an unstable sort may leave
  // short lists in order by chance. Here 14 playing players, the multiples of 3, must come before
  // the other 26, each group still counting upwards.
  for (int i = 0; i < 40; ++i) {
    auto player = std::make_unique<Player>();
    player->fullName = std::to_string(i);
    player->playing = i % 3 == 0;
    many.list.push_back(std::move(player));
  }
  many.Sort();
  std::string expected;
  for (int i = 0; i < 40; i += 3) expected += std::to_string(i) + " ";
  for (int i = 0; i < 40; ++i) {
    if (i % 3 != 0) expected += std::to_string(i) + " ";
  }
  EXPECT_EQ(Names(many), expected);

  PlayerList empty;
  empty.Sort();
  empty.Refresh();
  EXPECT_TRUE(empty.list.empty());
}

}  // namespace
