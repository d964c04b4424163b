#pragma once

#include "pdf/pdf_page_text.h"
#include "pdf/pdf_reflow_block.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// Every fixture PDF (books/pdf, books/pdf-large, books/pdf-structure) and
// every page made beside these tests, each read and reflowed once for all
// the whole-book checks of this program: reading a long book is the cost.
// Reflow reads with the book's word census complete, as the reader and
// quorvel-pdftool reflow do once the census has run.
class PdfWholeBooks : public ::testing::Test
{
public:
    struct Page
    {
        PdfPageText text;
        QList<PdfReflowBlock> blocks;
    };
    struct Book
    {
        QString file; // the file name
        QString path;
        QString password;
        // From the table of page counts (pdfinfo's); nothing for a book
        // missing from it.
        std::optional<int> pageCount;
        QString openError;
        // The pages whose text loaded, in order.
        QList<Page> pages;
    };

    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    static const QList<Book> &books();
    // Books in the table of page counts that are not in the folders.
    static const QStringList &missingBooks();

private:
    struct Loaded;
    static std::unique_ptr<const Loaded> _loaded;
};
