// The program's HTML parser: started by the program (HTMLParserProcess),
// one page at a time on its standard input and output, confined before it
// reads the first. Nothing else runs here.
#include "platform/html/HTMLParserProcess.h"
#include "platform/html/HTMLTree.h"

int main(int argc, char** argv) {
    using clipora::platform::HTMLTree;
    clipora::platform::HTMLParserProcess::serve(argc, argv,
                                                {HTMLTree::serveRequest, HTMLTree::parserMemoryFor,
                                                 HTMLTree::timeLimitFor, HTMLTree::kAnswerHeadBytes, HTMLTree::keepFor});
}
