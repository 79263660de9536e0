// XML nodes written to an open file go through the file layer's writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/kernel_fixture.h"

namespace {

TEST(XmlNodeWrite, WritesANodeAndItsDescendantsToAnOpenFile)
{
    _xmltree_document *d = xmltree_document_new();
    const char xml[] = "<a><b k=\"v\">t\xC3\xA9</b><!-- c --></a>";
    ASSERT_EQ(xmltree_document_read_frombuffer(d, xml, long(std::strlen(xml))), 0);
    _xmltree_node *a = d->node.firstchild;
    ASSERT_NE(a, nullptr);

    kiv_handle h = sysmem_newhandle(0);
    sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROWABLE, &f), 0);
    ASSERT_EQ(xmltree_node_write(a, f, 0), 0);
    sysfile_close(f);

    // Everything the writer lays out for the node, as the document's text
    // has it after its declaration.
    long length = 0;
    char *whole = xmltree_document_totext(d, &length);
    const std::string text(whole, size_t(length));
    sysmem_freeptr(whole);
    const std::string written(*h, size_t(sysmem_handlesize(h)));
    EXPECT_NE(written.find("<b k=\"v\">"), std::string::npos) << written;
    EXPECT_NE(written.find("t\xC3\xA9"), std::string::npos) << written;
    EXPECT_NE(text.find(written), std::string::npos) << written;
    sysmem_freehandle(h);
    object_free(d);
}

} // namespace
