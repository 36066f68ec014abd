/*
 * Exercises two services of the interface core: stopping a running computation on request, and
 * creating records with an exception when the allocation fails. One flag shared between threads is
 * read by the direct check, by the callback put on an iteration controller and by the function
 * given to the direct solver, so a single request reaches all three. The flag stays up until it is
 * cleared, which is why the fixture clears it before and after each test. The creator tests read
 * the fields of the records obtained, then compare the error texts of requests that cannot be met.
 */
#include "interface/core/velmorint_misc.h"

#include <gtest/gtest.h>

#include "vmi_test_records.h"

#include <chrono>
#include <string>
#include <thread>

#include "lavo/lavo_iter.h"
#include "lavo/velmor_superlu_interrupt.h"
#include "interface/core/velmorint.h"

namespace {

using namespace velmorint;

// The length is tested first because the unsigned subtraction would wrap around for an s shorter
// than tail.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Clears the interruption flag around each test, as the gateway does around each command.
class interruption : public ::testing::Test {
protected:
  void SetUp() override { set_cancel_flag(0); }
  void TearDown() override { set_cancel_flag(0); }
};

TEST_F(interruption, check_throws_while_the_flag_is_set) {
  EXPECT_NO_THROW(check_interrupt());
  EXPECT_FALSE(is_cancel_flag_set());
  set_cancel_flag(1);
  EXPECT_THROW(check_interrupt(), velmorint_interrupted);
  EXPECT_TRUE(is_cancel_flag_set()) << "the check reports the request, it does not consume it";
  EXPECT_THROW(check_interrupt(), velmorint_interrupted); // until cleared
  lavo::iteration_controller it;
  EXPECT_THROW(check_interrupt(it), velmorint_interrupted);
  EXPECT_TRUE(is_cancel_flag_set());
  set_cancel_flag(0);
  EXPECT_NO_THROW(check_interrupt());
  EXPECT_NO_THROW(check_interrupt(it));
  EXPECT_FALSE(is_cancel_flag_set());
}

TEST_F(interruption, iteration_set_up_fills_every_field) {
  // Starts from a controller that has been used and named, so a field the set-up forgot to reset
  // would show below.
  lavo::iteration_controller it(0.5, 3, 10);
  it.set_name("old");
  it.set_rhsnorm(9.0);
  it.increment();
  set_iteration_interrupt_check(1e-9, it);
  EXPECT_EQ(it.get_rhsnorm(), 1.0);
  EXPECT_EQ(it.get_maxiter(), 4294967295u);
  EXPECT_EQ(it.get_noisy(), 0);
  EXPECT_EQ(it.get_tolerance(), 1e-9);
  EXPECT_EQ(it.get_resmin(), 1e50);
  EXPECT_EQ(it.get_iteration(), 0u);
  EXPECT_EQ(it.get_res(), 0.0);
  EXPECT_EQ(it.get_name(), "");
  EXPECT_FALSE(it.written());
  ASSERT_NE(it.get_callback(), nullptr);
  // The callback is the interruption check: silent while the flag is clear, throwing once set.
  EXPECT_NO_THROW(it.get_callback()(it));
  EXPECT_FALSE(is_cancel_flag_set());
  set_cancel_flag(1);
  EXPECT_THROW(it.get_callback()(it), velmorint_interrupted);
}

TEST_F(interruption, flag_set_from_another_thread_stops_a_solve_loop) {
  lavo::iteration_controller it;
  // Comes before set_maxiter, because the set-up puts the limit back to 4294967295.
  set_iteration_interrupt_check(1e-12, it);
  it.set_maxiter(2000000000u); // a safety net: without the interruption the test fails, not hangs
  set_superlu_interrupt_callback(is_cancel_flag_set);
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set_cancel_flag(1); // what an interrupt request does
  });
  bool interrupted = false;
  try {
    while (!it.finished(1.0)) it.increment(); // a residual that never converges
  } catch (const velmorint_interrupted &) {
    interrupted = true;
  }
  // A std::thread that is still joinable when destroyed ends the program, so the join comes before
  // the checks.
  interrupter.join();
  EXPECT_TRUE(interrupted);
  EXPECT_GT(it.get_iteration(), 0u);
  EXPECT_LT(it.get_iteration(), 2000000000u);
  EXPECT_EQ(handle_velmor_callback(), 1); // the direct solver sees the same request
  // The callback outlives this test unless it is removed here.
  set_superlu_interrupt_callback(nullptr);
}

using owned = testrec::record;

TEST(checked_creators, give_the_requested_records) {
  owned v(checked_vmi_array_create(0u, VMI_DOUBLE, 0));
  EXPECT_EQ(vmi_array_get_ndim(v.get()), 1u);
  EXPECT_EQ(v->storage.vmi_storage_u.data_double.len, 0u);
  EXPECT_NE(v->storage.vmi_storage_u.data_double.data, nullptr);

  owned m(checked_vmi_array_create(2u, 3u, VMI_INT32, 0));
  EXPECT_EQ(vmi_array_get_ndim(m.get()), 2u);
  EXPECT_EQ(vmi_array_get_dim(m.get())[0], 2u);
  EXPECT_EQ(vmi_array_get_dim(m.get())[1], 3u);

  const uint32_t dims[3] = {2, 2, 2};
  owned g(checked_vmi_array_create(3u, dims, VMI_DOUBLE, 1));
  EXPECT_EQ(vmi_array_nb_of_elements(g.get()), 8u);
  // Complex data takes two doubles per element: 2 * 2 * 2 = 8 elements, 16 doubles.
  EXPECT_EQ(g->storage.vmi_storage_u.data_double.len, 16u);

  owned s(checked_vmi_array_from_string("mesh"));
  EXPECT_EQ(std::string(vmi_char_get_data(s.get()), 4), "mesh");

  // The arguments are the entry capacity, the rows and the columns. The column starts have one
  // more item than there are columns, so 4 columns give 5.
  owned sp(checked_vmi_array_create_sparse(5, 3, 4, 0));
  EXPECT_EQ(sp->storage.type, VMI_SPARSE);
  EXPECT_EQ(sp->storage.vmi_storage_u.sp.jc_len, 5u);
}

// An unexpected success releases no exception, so "no error" is returned and fails the prefix
// check of the caller.
std::string failure_of(vmi_array *(*make)()) {
  try {
    owned o(make());
  } catch (const lavo::lavo_error &e) {
    return e.what();
  }
  return "no error";
}

TEST(checked_creators, failed_allocation_names_the_request) {
  // 65536 x 65536 is 2^32, one more than a 32-bit length can hold, and 4294967295 complex values
  // need twice as many doubles.
  struct failure_case { vmi_array *(*make)(); const char *message; };
  // Each request exceeds the record's 32-bit lengths, so the plain creator gives no record.
  const failure_case cases[] = {
      {[] { return checked_vmi_array_create(65536u, 65536u, VMI_DOUBLE, 0); },
       "allocation of a 65536x65536 matrix of DOUBLE failed\n"},
      {[] { return checked_vmi_array_create(4294967295u, VMI_DOUBLE, 1); },
       "allocation of vector of 4294967295 DOUBLE COMPLEX failed\n"},
      {[] {
         static const uint32_t dims[3] = {65536, 65536, 2};
         return checked_vmi_array_create(3u, dims, VMI_INT32, 0);
       },
       "allocation of 3-array of INT32 failed\n"},
      {[] { return checked_vmi_array_create_sparse(4294967295u, 3, 4, 0); },
       "allocation of sparse(m=3, n=4, nzmax=4294967295) failed\n"},
      {[] { return checked_vmi_array_create(2u, static_cast<const uint32_t *>(nullptr), VMI_DOUBLE, 0); },
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    std::string what = failure_of(c.make);
    // Only the start, the file name and the end of the text are compared, which leaves the rest of
    // the location free. With null dimensions the message is empty, so the text must end right
    // after the separator.
    EXPECT_EQ(what.substr(0, 9), "Error in ");
    EXPECT_NE(what.find("velmorint_misc"), std::string::npos);
    EXPECT_TRUE(ends_with(what, std::string(" : \n") + c.message)) << what;
  }
}

} // namespace
