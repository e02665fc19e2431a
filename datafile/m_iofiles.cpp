#include "datafile/m_iofiles.h"

namespace m_iofiles {

namespace {
ftext::Array1<IOFile> filestack_table(kMaxFiles);
int nfiles = 0;
}  // namespace

void initiofile(IOFile&, std::string_view) {}
bool addiofile(std::string_view) { return false; }
int indexiofile(std::string_view) { return 0; }
bool deleteiofile(std::string_view) { return false; }
void copyiofile(IOFile& destination, const IOFile& source) { destination = source; }
void setiofileinfo(std::string_view, const IOFileInfoIn&) {}
void GetIOFileInfo(std::string_view, const IOFileInfoOut&) {}
bool readingnewsection(std::string_view, int) { return false; }
bool writingnewsection(std::string_view, std::string_view) { return false; }
void GetFileStackInfo(int& n, std::optional<ftext::Span1<std::string>>, std::optional<ftext::Span1<int>>) {
  n = nfiles;
}
int NFiles() { return nfiles; }
const IOFile& filestack(int position) { return filestack_table(position); }
int indexioerror(std::string_view, std::string_view) { return 0; }
void getioerrorinfo(std::string_view, std::string_view, const IOErrorInfoOut&) {}
void setioerrorinfo(std::string_view, std::string_view, const IOErrorInfoIn&) {}
void printfilestackinfo() {}
void printiofileinfo(const IOFile&) {}
void reset_module_state() { nfiles = 0; }

}  // namespace m_iofiles
