#pragma once
// Withdrawn rights: which tokens still speak for their user.
//
// A token's claims are fixed when it is issued; a suspension, a deletion or
// the loss of the ADMIN role afterwards must still stop it. Each process keeps
// a small snapshot, refreshed from the database every few seconds and at once
// after this service's own moderation routes: the ids of suspended users, the
// ids of current administrators, and of the subjects this process has seen
// lately, which of them no longer exist. Checking a token against it costs no
// statement.
//
// Only withdrawals count: a right granted after issue (a passenger who becomes
// a driver) keeps working with the old token, as before.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "auth/token.hpp"

namespace velmio {

struct RightsSnapshot {
  std::unordered_set<std::string> suspended;
  std::unordered_set<std::string> admins;
  // Subjects seen lately, split by whether their user row was found.
  std::unordered_set<std::string> present;
  std::unordered_set<std::string> deleted;
  bool loaded = false;  // false until the first refresh: everything is admitted
  // When the refresh began, in milliseconds since the Unix epoch. The sets
  // are complete as of then, so they judge only tokens known to exist
  // before it: a later token may come from a login that saw the row after
  // the refresh (suspension lifted, or made ADMIN since).
  std::int64_t takenAtMs = 0;
};

class Rights {
 public:
  // Seen subjects kept between refreshes; past this the table starts over
  // from those seen since the last refresh.
  static constexpr std::size_t kSeenCap = 100000;

  // Whether a verified token still speaks for its user. Refused only on
  // positive evidence: a deleted user; a user suspended, or (for an ADMIN
  // token) not an administrator, as of a snapshot taken after the token is
  // known to have existed. What shows that is the token's iat, or else the
  // time this process first verified it (heldSinceMs); its exp shows
  // nothing, tokens from other issuers living shorter. A subject the snapshot
  // cannot judge yet is admitted and looked up at once in the background.
  bool admits(const JwtClaims& claims);

  // The latest time, in milliseconds since the Unix epoch, at which the
  // token was surely issued; nullopt when nothing tells.
  static std::optional<std::int64_t> issuedByMs(const JwtClaims& claims);

  // The ids the next refresh must look up: subjects seen since the last one
  // and those the current snapshot knows.
  std::vector<std::string> subjectsToCheck() const;
  // Installs a refresh's outcome. ticket orders refreshes: one that started
  // before the installed snapshot's is dropped.
  void install(std::shared_ptr<const RightsSnapshot> next, std::uint64_t ticket);
  std::uint64_t nextTicket();

  std::shared_ptr<const RightsSnapshot> current() const;

  // Has the next refresh look this user up.
  void watch(std::string_view userId);

 private:
  // Has the next refresh look subject up; true when this thread had not
  // asked for it since the snapshot it holds.
  bool noteSeen(std::string_view subject);
};

// The process's one table.
Rights& processRights();

// verifyToken, and then the snapshot: a token whose user was suspended or
// deleted, or whose ADMIN role was withdrawn, is invalid like a forged one.
std::optional<JwtClaims> verifyCurrentToken(std::string_view secret, std::string_view raw);

}  // namespace velmio
