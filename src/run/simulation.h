// A run's population, stepped one generation at a time. A simulation holds
// the run's parameters, its own random source and its choice of vector
// kernels, and owns its groups: two simulations share nothing, so each may
// run in a thread of its own, with kernels or without. RunSimulation is a
// loop over one; so is whatever else steps a run.
//
// A generation's stages, in their order, are in Step (simulation.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/arithmetic.h"
#include "model/group.h"
#include "model/kernels/kernel_set.h"
#include "model/random.h"
#include "run/report.h"
#include "run/run_digest.h"
#include "run/run_parameters.h"

// One group at a generation's end: its members, and those with A, with P
// and with both.
struct GroupCensus {
  int size = 0;
  TraitCounts counts;
  bool operator==(const GroupCensus&) const = default;
};

// Bytes that are not a saved simulation: another program's, damaged, cut
// short, or of a version this program does not read.
class SavedSimulationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Simulation {
 public:
  // The start of a run: the seeds, then the initial population, drawn from
  // a copy of `random` that the simulation keeps as its own, as a run of the
  // window with the run indices state1 and state2 draws them. Throws
  // ParameterError for parameters that the window's checks refuse. The
  // kernels are those of `kernels` that the processor runs.
  Simulation(const RunParameters& parameters, const RandomSource& random, KernelSet kernels = RunnableKernels(),
             int state1 = 0, int state2 = 0);

  // A copy goes on exactly as the original would.
  Simulation(const Simulation& other);
  Simulation& operator=(const Simulation& other);
  // A simulation moved from may only be assigned to or destroyed.
  Simulation(Simulation&&) noexcept;
  Simulation& operator=(Simulation&&) noexcept;
  ~Simulation();

  // Runs the next generation and reports it. An arithmetic error ends the
  // simulation: Step throws it as an ArithmeticError, and the simulation
  // keeps the generations completed, the draws taken up to the fault and
  // the fault itself; every later Step throws the same error again,
  // drawing nothing.
  GenerationReport Step();

  // Generations completed; the number of the next one.
  int generation() const { return generation_; }
  // The parameters, with the seeds as drawn.
  const RunParameters& parameters() const { return parameters_; }
  // New parameters for the generations that follow, checked as at a start.
  // The number of groups is the run's: it cannot change (std::invalid_argument).
  // The seeds stay as they were drawn.
  void SetParameters(const RunParameters& parameters);
  KernelSet kernels() const { return kernels_; }
  void SetKernels(KernelSet kernels);
  // Adds every generation from here on to `digest` (run_digest.h), or to
  // none with nullptr. The digest must outlive the steps; a copy of the
  // simulation keeps none.
  void SetDigest(RunDigest* digest) { digest_.Set(digest); }

  // The random source: the draws taken since it was made, and its state,
  // from which another run can go on.
  const RandomSource& random() const;
  std::uint64_t draws() const { return random().DrawCount(); }
  std::int32_t state() const { return random().State(); }

  // Whether an arithmetic error ended the simulation, and which.
  bool failed() const { return fault_.has_value(); }
  std::optional<ArithmeticFault> fault() const { return fault_; }

  // The groups as they stand, and the population-wide frequencies as the
  // log would give them now.
  std::vector<GroupCensus> Groups() const;
  Frequencies CurrentFrequencies() const;

  // The simulation as bytes, and back: a copy that goes on exactly as the
  // original would, in another process too. Restore throws
  // SavedSimulationError for bytes that are not a saved simulation. The
  // kernels are the saved choice, as far as this processor runs them.
  std::string Save() const;
  static Simulation Restore(std::string_view bytes);

 private:
  struct State;
  explicit Simulation(std::unique_ptr<State> state);

  void ConfigureGroups();
  void CensusAll();

  std::unique_ptr<State> state_;
  RunParameters parameters_;
  KernelSet kernels_ = NoKernels;
  int generation_ = 0;
  std::optional<ArithmeticFault> fault_;
  DigestHook digest_;
};
