// The program's HTML parser: started once by the program
// (HTMLParserProcess), it starts a parser for each page, which confines
// itself, reads that one page and ends. Nothing else runs here.
#include "platform/html/HTMLParserProcess.h"
#include "platform/html/HTMLTree.h"

int main(int argc, char** argv) {
    using clipora::platform::HTMLTree;
    clipora::platform::HTMLParserProcess::serve(argc, argv,
                                                {HTMLTree::serveRequest, HTMLTree::parserMemoryFor,
                                                 HTMLTree::timeLimitFor, HTMLTree::kAnswerHeadBytes,
                                                 HTMLTree::warmParser});
}
