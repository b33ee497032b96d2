#include "run/simulation.h"

#include <climits>
#include <cstring>

#include "model/intergroup.h"
#include "model/migration.h"
#include "run/parameter_table.h"

struct Simulation::State {
  explicit State(const RandomSource& source) : random(source) {}
  RandomSource random;
  CGroup groups[MaxGroups];
};

namespace {
// The typed seeds only have to be numbers: the run draws its own, between
// 0 and 0.1 with the run indices 0.
void DrawSeeds(RunParameters& p, RandomSource& random, int state1, int state2) {
  constexpr Extended tenth = 0.1;  // the double constant 0.1, widened
  p.seedA = StoreDouble(random.RandomUniform() * tenth + state1 * tenth);
  p.seedP = StoreDouble(random.RandomUniform() * tenth + state2 * tenth);
}

// The initial population: every member is an altruist with chance seedA and
// parochial with chance seedP, two draws per member, group by group.
void DrawInitialPopulation(CGroup* groups, const RunParameters& p, RandomSource& random) {
  for (int g = 0; g < p.numGroups; ++g) {
    for (int k = 0; k < p.groupSize; ++k) {
      CAgent agent;
      agent.traitA = random.RandomUniform() >= p.seedA ? 1 : 0;
      agent.traitP = random.RandomUniform() >= p.seedP ? 1 : 0;
      groups[g].AddMember(agent);
    }
  }
}

void CheckAsAtAStart(const RunParameters& parameters) {
  if (std::optional<ParameterRefusal> refusal = CheckParameterValues(parameters, ParameterChecks::Window))
    throw ParameterError(std::move(*refusal));
}
}  // namespace

Simulation::Simulation(const RunParameters& parameters, const RandomSource& random, KernelSet kernels, int state1,
                       int state2)
    : parameters_(parameters), kernels_(RunnableKernels(kernels)) {
  const ArithmeticEnvironment environment;
  CheckAsAtAStart(parameters_);
  state_ = std::make_unique<State>(random);
  state_->random.SetKernels(kernels_);
  ConfigureGroups();
  DrawSeeds(parameters_, state_->random, state1, state2);
  DrawInitialPopulation(state_->groups, parameters_, state_->random);
  CensusAll();
}

Simulation::Simulation(std::unique_ptr<State> state) : state_(std::move(state)) {}

Simulation::Simulation(const Simulation& other)
    : state_(std::make_unique<State>(*other.state_)),
      parameters_(other.parameters_),
      kernels_(other.kernels_),
      generation_(other.generation_),
      fault_(other.fault_) {}

Simulation& Simulation::operator=(const Simulation& other) {
  if (this != &other) *this = Simulation(other);
  return *this;
}

Simulation::Simulation(Simulation&&) noexcept = default;
Simulation& Simulation::operator=(Simulation&&) noexcept = default;
Simulation::~Simulation() = default;

const RandomSource& Simulation::random() const { return state_->random; }

void Simulation::SetKernels(KernelSet kernels) {
  kernels_ = RunnableKernels(kernels);
  state_->random.SetKernels(kernels_);
}

void Simulation::ConfigureGroups() {
  const RunParameters& p = parameters_;
  for (int g = 0; g < p.numGroups; ++g)
    state_->groups[g].Configure(p.benefit, p.cost, p.mutationRate, p.baseline, p.deltaF, p.deltaC, p.exchangeBenefit);
}

void Simulation::CensusAll() {
  for (int g = 0; g < parameters_.numGroups; ++g) state_->groups[g].Census(kernels_);
}

void Simulation::SetParameters(const RunParameters& parameters) {
  if (parameters.numGroups != parameters_.numGroups)
    throw std::invalid_argument("the number of groups cannot change during a run (" +
                                std::to_string(parameters_.numGroups) + " to " +
                                std::to_string(parameters.numGroups) +
                                "): new groups would have no members to start from, and the members of groups "
                                "taken away nowhere to go; start a new simulation instead");
  CheckAsAtAStart(parameters);
  const ArithmeticEnvironment environment;  // for the chance tests prepared from the parameters
  const double seedA = parameters_.seedA, seedP = parameters_.seedP;
  parameters_ = parameters;
  parameters_.seedA = seedA;
  parameters_.seedP = seedP;
  ConfigureGroups();
}

// One generation: the stages in their order.
//
// Each stage is followed by a census of every group. Three are left out.
// The census that would open the generation and the ones after the payoffs
// would find the members exactly as the previous census did (the end of a
// generation and the payoffs change no trait and no size). The one after
// reproduction would be read by nothing: migration goes by the groups'
// sizes alone, and the census after it replaces every fraction.
GenerationReport Simulation::Step() try {
  const ArithmeticEnvironment environment;
  if (fault_) throw ArithmeticError(*fault_);
  if (generation_ == INT_MAX) throw std::length_error("a simulation runs at most 2147483647 generations");
  CGroup* const groups = state_->groups;
  const int numGroups = parameters_.numGroups;
  RandomSource& random = state_->random;

  const int wars = IntergroupStage(groups, numGroups, parameters_.kappa, random);
  CensusAll();
  for (int g = 0; g < numGroups; ++g) groups[g].AccruePayoffs(kernels_);
  digest_.Payoffs(groups, numGroups);
  for (int g = 0; g < numGroups; ++g) groups[g].Reproduce(random, kernels_);
  digest_.Payoffs(groups, numGroups);
  MigrationStage(groups, numGroups, parameters_.migrationRate, parameters_.groupSize, random, kernels_);
  CensusAll();
  const GenerationReport report = ReportOf(groups, numGroups, generation_, wars);
  digest_.Frequencies(report.frequencies);
  for (int g = 0; g < numGroups; ++g) groups[g].EndGeneration();

  ++generation_;
  return report;
} catch (const ArithmeticError& e) {
  // The simulation ends here; its members stay as the fault left them,
  // counted afresh.
  fault_ = e.fault();
  CensusAll();
  throw;
}

std::vector<GroupCensus> Simulation::Groups() const {
  std::vector<GroupCensus> groups;
  for (int g = 0; g < parameters_.numGroups; ++g) {
    const CGroup& group = state_->groups[g];
    groups.push_back({group.size, CountTraits(group.agents, group.size)});
  }
  return groups;
}

Frequencies Simulation::CurrentFrequencies() const {
  const ArithmeticEnvironment environment;
  return PopulationFrequencies(state_->groups, parameters_.numGroups);
}

// ---------------------------------------------------------------- saving

// The saved form, in this order, numbers little-endian:
//
//   "PASIMUL\n"   8 bytes
//   version       u32 (1)
//   kernels       u32, the chosen set
//   generation    u32, generations completed
//   fault         u8: 0 none, 1 invalid operation, 2 division by zero, 3 overflow
//   random        u32 state, u64 draws taken
//   parameters    u8 count, then for each: u8 field, u8 length, the value's
//                 text (one that reads back exactly)
//   groups        for each of the run's groups: u8 size, then a byte per
//                 member, traitA in bit 0 and traitP in bit 1
//   checksum      u64, FNV-1a of every byte before it
//
// Saved at the end of a generation, a group is its members: the census is
// counted again, and payoffs, death marks and pairing flags are cleared
// then. (After a fault the simulation cannot step, and what it shows, its
// members and census, is restored the same.)
namespace {
constexpr char Magic[8] = {'P', 'A', 'S', 'I', 'M', 'U', 'L', '\n'};
constexpr std::uint32_t Version = 1;

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

class Writer {
 public:
  void Bytes(const void* data, std::size_t size) { text_.append(static_cast<const char*>(data), size); }
  template <typename T>
  void Number(T value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) text_ += static_cast<char>(bits >> (8 * i));
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::string_view Bytes(std::size_t size) {
    if (bytes_.size() - at_ < size) Fail("it is cut short");
    const std::string_view taken = bytes_.substr(at_, size);
    at_ += size;
    return taken;
  }
  template <typename T>
  T Number() {
    const std::string_view b = Bytes(sizeof(T));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return static_cast<T>(value);
  }
  bool AtEnd() const { return at_ == bytes_.size(); }
  [[noreturn]] static void Fail(const std::string& why) {
    throw SavedSimulationError("not a saved simulation: " + why);
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};
}  // namespace

std::string Simulation::Save() const {
  Writer out;
  out.Bytes(Magic, sizeof Magic);
  out.Number<std::uint32_t>(Version);
  out.Number<std::uint32_t>(kernels_);
  out.Number<std::uint32_t>(static_cast<std::uint32_t>(generation_));
  out.Number<std::uint8_t>(fault_ ? static_cast<std::uint8_t>(static_cast<int>(*fault_) + 1) : 0);
  out.Number<std::uint32_t>(static_cast<std::uint32_t>(state_->random.State()));
  out.Number<std::uint64_t>(state_->random.DrawCount());
  const FieldTexts texts = TextsOf(parameters_);
  out.Number<std::uint8_t>(FieldCount);
  for (int f = 0; f < FieldCount; ++f) {
    out.Number<std::uint8_t>(static_cast<std::uint8_t>(f));
    out.Number<std::uint8_t>(static_cast<std::uint8_t>(texts[f].size()));
    out.Bytes(texts[f].data(), texts[f].size());
  }
  for (int g = 0; g < parameters_.numGroups; ++g) {
    const CGroup& group = state_->groups[g];
    out.Number<std::uint8_t>(static_cast<std::uint8_t>(group.size));
    for (int i = 0; i < group.size; ++i)
      out.Number<std::uint8_t>(static_cast<std::uint8_t>(group.agents[i].traitA | group.agents[i].traitP << 1));
  }
  out.Number<std::uint64_t>(Fnv1a(out.text()));
  return std::move(out.text());
}

Simulation Simulation::Restore(std::string_view bytes) {
  const ArithmeticEnvironment environment;
  if (bytes.size() < sizeof Magic + 8 || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
    Reader::Fail("it does not begin as one");
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader in(bytes);
  in.Bytes(sizeof Magic);
  if (const auto version = in.Number<std::uint32_t>(); version != Version)
    Reader::Fail("it is of version " + std::to_string(version) + ", and this program reads version " +
                 std::to_string(Version));
  if (Reader(bytes.substr(body.size())).Number<std::uint64_t>() != Fnv1a(body)) Reader::Fail("it is damaged");

  const auto kernels = in.Number<std::uint32_t>();
  const auto generation = in.Number<std::uint32_t>();
  const auto fault = in.Number<std::uint8_t>();
  const auto state = in.Number<std::uint32_t>();
  const auto draws = in.Number<std::uint64_t>();
  if ((kernels & ~AllKernels) != 0) Reader::Fail("unknown kernels");
  if (generation > INT_MAX) Reader::Fail("too many generations");
  if (fault > 3) Reader::Fail("an unknown fault");
  if (state < 1 || state >= static_cast<std::uint32_t>(RandomModulus)) Reader::Fail("a generator state out of range");

  FieldTexts texts;
  bool given[FieldCount] = {};
  if (in.Number<std::uint8_t>() != FieldCount) Reader::Fail("another number of parameters");
  for (int k = 0; k < FieldCount; ++k) {
    const auto field = in.Number<std::uint8_t>();
    if (field >= FieldCount || given[field]) Reader::Fail("a parameter missing or given twice");
    given[field] = true;
    texts[field] = std::string(in.Bytes(in.Number<std::uint8_t>()));
  }
  const ParameterCheck check = CheckParameters(texts, ParameterChecks::Window);
  if (!check.parameters) Reader::Fail("a parameter refused: " + check.refusal->OptionMessage());

  auto restored = std::make_unique<State>(RandomSource::Resumed(static_cast<std::int32_t>(state), draws, kernels));
  const RunParameters& p = *check.parameters;
  for (int g = 0; g < p.numGroups; ++g) {
    CGroup& group = restored->groups[g];
    const int size = in.Number<std::uint8_t>();
    if (size > MaxGroupSize) Reader::Fail("a group larger than groups can be");
    for (int i = 0; i < size; ++i) {
      const auto traits = in.Number<std::uint8_t>();
      if (traits > 3) Reader::Fail("a member with unknown traits");
      CAgent agent;
      agent.traitA = traits & 1;
      agent.traitP = traits >> 1;
      group.AddMember(agent);
    }
  }
  in.Bytes(8);  // the checksum
  if (!in.AtEnd()) Reader::Fail("bytes follow its end");

  Simulation simulation(std::move(restored));
  simulation.parameters_ = p;
  simulation.kernels_ = RunnableKernels(kernels);
  simulation.generation_ = static_cast<int>(generation);
  if (fault > 0) simulation.fault_ = static_cast<ArithmeticFault>(fault - 1);
  simulation.ConfigureGroups();
  simulation.CensusAll();
  return simulation;
}
