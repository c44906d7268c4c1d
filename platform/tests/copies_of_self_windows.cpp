// The Windows side of the disguises of a copy left behind: none changes anything here (a Job
// Object holds a run's processes whatever they carry), so each only tells its starter; the
// storm is one copy.

#include "copies_of_self.hpp"
#include "process_os.hpp"

#include <platform/self.hpp>

namespace copies_of_self {

bool put_on(Disguise) {
    platform::os::write_all(platform::os::standard_stream(1), "disguised\n");
    return true;
}

std::vector<std::uint32_t> leave_storm(std::size_t, const std::vector<std::string>& arguments) {
    const platform::os::StreamEnd null_device = platform::os::open_null_device();
    const platform::os::ChildStreams on_null_device{null_device.get(), null_device.get(),
                                                    null_device.get()};
    return {platform::os::start_loose(
        {.program = platform::current_executable_path(), .arguments = arguments}, on_null_device,
        {.leaves_group = true})};
}

}  // namespace copies_of_self
