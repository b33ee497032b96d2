// A plain model of a run, written for the tests and kept apart from
// src/model: every stage is written out step by step in the order of its
// draws, with one Schrage step per draw, linear parent scans, one-by-one
// removals and working lists that close ranks by shifting. It is slow on
// purpose and shares no code with the program, so that a run of the program
// and a run of this model from the same generator state can be compared
// line for line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "model/extended.h"

namespace reference {

inline constexpr int MaxGroups = 20;
inline constexpr int MaxMembers = 200;
inline constexpr int MaxEngagedGroups = 50;
inline constexpr int MaxMigrants = 1000;
inline constexpr int MaxVacancies = 2000;

// An invalid operation, a division by zero or an overflow; what() is the
// message the user sees.
class ArithmeticFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The minimal standard generator, one step at a time by Schrage's method.
struct Random {
  std::int32_t state = 1;
  std::uint64_t draws = 0;

  Extended Uniform();
  // Uniform() * n, truncated toward zero.
  int Index(int n);
};

struct Agent {
  std::int32_t traitA = 0;
  std::int32_t traitP = 0;
  double payoff = 0;
  bool killed = false;
};

struct Group {
  double benefit = 0;
  double cost = 0;
  double mutationRate = 0;
  double baseline = 0;
  double fA = 0;
  double fP = 0;
  double fPA = 0;
  std::int32_t size = 0;
  Agent agents[MaxMembers];
  bool paired = false;
  bool engaged = false;
  std::int32_t partner = 0;
  double deltaF = 0;
  double deltaC = 0;
  double exchangeBenefit = 0;

  void Configure(double benefit, double cost, double mutationRate, double baseline, double deltaF,
                 double deltaC, double exchangeBenefit);
  void AddMember(Agent agent);
  Agent RemoveMemberAt(int position);
  void RemoveKilled();
  void Census();
  void EndGeneration();
  void AccruePayoffs();
  void Reproduce(Random& random);
};

// The number of groups at war.
int IntergroupStage(Random& random, Group* groups, int numGroups, double kappa);
void MigrationStage(Random& random, Group* groups, int numGroups, double migrationRate, int groupSize);

struct Parameters {
  int numGroups = 20;
  int groupSize = 26;
  double mutationRate = 0.005;
  int totalGenerations = 50000;
  double benefit = 0.02;
  double cost = 0.01;
  double exchangeBenefit = 0.001;
  double migrationRate = 0.25;
  double baseline = 1;
  double kappa = 1;
  double deltaF = 0.14;
  double deltaC = 2.5;
};

struct RunOutcome {
  std::string log;    // the header and one line per completed generation
  std::string error;  // the arithmetic fault that ended the run, if any
};

// One run with the run indices 0, 0, 0, continuing the generator's sequence.
RunOutcome Run(Random& random, const Parameters& parameters);
// The same run, whose parameters are replaced by `later` from generation
// `changeAt` on: every group takes the new ones, and the stages read them.
// The number of groups and the generations stay the first parameters'.
RunOutcome Run(Random& random, const Parameters& parameters, int changeAt, const Parameters& later);

}  // namespace reference
