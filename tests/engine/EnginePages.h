#pragma once

#include <httplib.h>

#include <string>

namespace tavrin::test {

// Page text shared by the real-engine tests.

inline void html(httplib::Response& response, const std::string& body) {
    response.set_content(
        "<!doctype html><html><head><meta charset='utf-8'></head><body>" + body + "</body></html>",
        "text/html");
}

// A location request as the page's bridge object sends it; with location off in the test
// configuration, the shell answers at once through window.__tavrinLocationReply.
inline std::string locationMessage(int id) {
    return "JSON.stringify({version:1,type:'location',payload:{id:" + std::to_string(id) + "}})";
}

// The top page records the ids of the replies it gets and the frames that reported in.
inline const std::string recordReplies =
    "<script>window.replies=[];window.framesDone=[];"
    "window.__tavrinLocationReply=function(id){replies.push(id);};"
    "addEventListener('message',function(e){if(e.data&&e.data.frameDone)"
    "framesDone.push(e.data.frameDone);});</script>";

}  // namespace tavrin::test
